# fish completion for korvan: its options, and archive names (*.zip in any
# case, and directories) for the template.
complete -c korvan -f
complete -c korvan -s h -l help -d 'Show the usage screen and the conventions'
complete -c korvan -l version -d "Show the program's name and version"
complete -c korvan -s t -s T -l test -d 'Test: report what would be done, change nothing'
complete -c korvan -s v -s V -l verify -d 'Verify: ask Y or N before each deletion or mark'
complete -c korvan -s f -s F -l force -d 'Force: also when size, date or time differ'
complete -c korvan -s d -s D -l delete -d 'Delete from the archive instead of from the directory'
complete -c korvan -s l -l long-names -d "Long-name mode: long names and paths below the archive's directory"
complete -c korvan -l content -d 'With -l: compare the bytes instead of the time'
complete -c korvan -l crc -d 'With -l: compare size and CRC-32 instead of the time'
complete -c korvan -l trash -d 'Move each file to the trash instead of deleting it'
complete -c korvan -l json -d 'The report as JSON Lines on standard output'
complete -c korvan -l summary -d 'The counts of the run on standard error, whatever it is'
complete -c korvan -a '/T' -d 'Test (after the template)'
complete -c korvan -a '/V' -d 'Verify (after the template)'
complete -c korvan -a '/F' -d 'Force (after the template)'
complete -c korvan -a '/D' -d 'Delete from the archive (after the template)'

# The template: directories, and archives whose name ends in .zip in any case.
function __korvan_archives
    set -l token (commandline -ct)
    for path in $token*
        if test -d $path
            echo $path/
        else if string match -qir '\.zip$' -- $path
            echo $path
        end
    end
end
complete -c korvan -a '(__korvan_archives)'
