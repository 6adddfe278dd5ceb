# SPDX-License-Identifier: Zlib
# fish completion of zelkfs: its options, the archive (a .zelk file), then
# the directory to mount it on.

# How many operands came so far, less the options and their arguments.
function __zelkfs_operand_count
    set -l words (commandline -opc)
    set -e words[1]
    set -l skip 0
    set -l count 0
    for word in $words
        if test $skip -eq 1
            set skip 0
        else if test "$word" = -o
            set skip 1
        else if test "$word" != -- -a (string sub -l 1 -- $word) != - -o "$word" = -
            set count (math $count + 1)
        end
    end
    echo $count
end

complete -c zelkfs -s f -d 'Stay in the foreground until unmounted'
complete -c zelkfs -s o -x -a 'uid= gid= threads splice no_prefill allow_other allow_root default_permissions fsname= subtype=' -d 'Mount options, comma-separated'
complete -c zelkfs -s h -l help -d 'Show the help and exit'
complete -c zelkfs -l version -d 'Show the version and exit'
complete -c zelkfs -n 'test (__zelkfs_operand_count) -eq 0' -x -a '(__zelk_complete_archives)'
complete -c zelkfs -n 'test (__zelkfs_operand_count) -eq 1' -x -a '(__fish_complete_directories)'
complete -c zelkfs -n 'test (__zelkfs_operand_count) -ge 2' -x
