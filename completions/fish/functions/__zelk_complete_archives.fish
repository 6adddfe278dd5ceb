# SPDX-License-Identifier: Zlib
# The .zelk files, and the directories on the way to one, that start with
# the token being completed: what zelk, unzelk and zelkfs complete where
# they expect an archive.  fish loads it from vendor_functions.d when one of
# their completions first calls it.
function __zelk_complete_archives
    for path in (commandline -ct)*
        if test -d $path
            echo $path/
        else if string match -q -- '*.zelk' $path
            echo $path
        end
    end
end
