# SPDX-License-Identifier: Zlib
# fish completion of zelk: its options, then the archive to write (a .zelk
# file), then the files to pack.

# Whether the archive is still to come: no operand yet, for options come
# before it and every word after it is a pattern.
function __zelk_wants_archive
    set -l words (commandline -opc)
    set -e words[1]
    set -l skip 0
    for word in $words
        if test $skip -eq 1
            set skip 0
        else if test "$word" = --
            return 1
        else if string match -qr -- '^(-[qnh]*[xCT]|--exclude|--directory|--files-from|--depfile)$' $word
            set skip 1
        else if not string match -qr -- '^-.' $word
            return 1
        end
    end
    return 0
end

complete -c zelk -n __zelk_wants_archive -s q -l quiet -d 'Print no progress lines'
complete -c zelk -n __zelk_wants_archive -s n -l dry-run -d 'List and check, but write no archive'
complete -c zelk -n __zelk_wants_archive -s x -l exclude -r -d 'Pass over the files that a pattern matches'
complete -c zelk -n __zelk_wants_archive -s C -l directory -x -a '(__fish_complete_directories)' -d 'List and read the files in DIR'
complete -c zelk -n __zelk_wants_archive -s T -l files-from -r -F -d 'Select the names that FILE lists'
complete -c zelk -n __zelk_wants_archive -l null -d 'The -T names end with a NUL byte'
complete -c zelk -n __zelk_wants_archive -l depfile -r -F -d 'Write a Make rule of what was packed'
complete -c zelk -n __zelk_wants_archive -l must-match -d 'Fail when a pattern or name selects no file'
complete -c zelk -n __zelk_wants_archive -l unique -d 'Refuse files stored under one name'
complete -c zelk -n __zelk_wants_archive -l force -d 'Replace an outfile that is not an archive'
complete -c zelk -n __zelk_wants_archive -s h -l help -d 'Show the help and exit'
complete -c zelk -n __zelk_wants_archive -l version -d 'Show the version and exit'
complete -c zelk -n __zelk_wants_archive -x -a '(__zelk_complete_archives)'
complete -c zelk -n 'not __zelk_wants_archive' -F
