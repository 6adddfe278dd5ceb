# SPDX-License-Identifier: Zlib
# fish completion of unzelk: its options, the archive (a .zelk file), then
# the names of its entries, which unzelk -l lists; with -t every operand is
# an archive.

# The operands so far, less the options and their arguments.
function __unzelk_operands
    set -l words (commandline -opc)
    set -e words[1]
    set -l skip 0
    set -l ended 0
    for word in $words
        if test $skip -eq 1
            set skip 0
        else if test $ended -eq 1
            echo -- $word
        else if test "$word" = --
            set ended 1
        else if string match -qr -- '^(-[ltponqh]*[dx]|--directory|--exclude)$' $word
            set skip 1
        else if not string match -qr -- '^-.' $word
            echo -- $word
        end
    end
end

function __unzelk_wants_archive
    __fish_seen_argument -s t -l test; and return 0
    test (count (__unzelk_operands)) -eq 0
end

function __unzelk_entries
    set -l archive (__unzelk_operands)[1]
    test -f "$archive"; or return
    # The listing's lines are "SIZE OFFSET  NAME"; its last, the total, has
    # one space before "entries".
    unzelk -l -- $archive 2>/dev/null | string replace -rf -- '^ *[0-9]+ +[0-9]+  ' ''
end

complete -c unzelk -s l -l list -d 'List the entries: size, offset and name'
complete -c unzelk -s t -l test -d 'Check each archive'
complete -c unzelk -s p -l print -d "Write the named entries' bytes to standard output"
complete -c unzelk -l compare -d 'Compare the entries with the files they were packed from'
complete -c unzelk -s o -l overwrite -d 'Overwrite existing files'
complete -c unzelk -s n -l no-overwrite -d 'Leave existing files alone'
complete -c unzelk -s q -l quiet -d 'No extracting lines, no status line'
complete -c unzelk -s d -l directory -x -a '(__fish_complete_directories)' -d 'Extract into DIR'
complete -c unzelk -s x -l exclude -x -d 'Leave out the entries that a pattern matches'
complete -c unzelk -s h -l help -d 'Show the help and exit'
complete -c unzelk -l version -d 'Show the version and exit'
complete -c unzelk -n __unzelk_wants_archive -x -a '(__zelk_complete_archives)'
complete -c unzelk -n 'not __unzelk_wants_archive' -x -a '(__unzelk_entries)'
