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

# Long-name mode: -l stands among the words typed so far.
function __korvan_long_names
    for word in (commandline -opc)
        if string match -qr -- '^(-l|--long-names|-[^-]*l.*)$' $word
            return 0
        end
    end
    return 1
end

# The slash options of DOS mode; with -l a word that begins with a slash is
# a path.
complete -c korvan -n 'not __korvan_long_names' -a '/T' -d 'Test (after the template)'
complete -c korvan -n 'not __korvan_long_names' -a '/V' -d 'Verify (after the template)'
complete -c korvan -n 'not __korvan_long_names' -a '/F' -d 'Force (after the template)'
complete -c korvan -n 'not __korvan_long_names' -a '/D' -d 'Delete from the archive (after the template)'

# The template: directories, and archives whose name ends in .zip in any case;
# with -l, archives of every format long-name mode reads.
function __korvan_archives
    set -l token (commandline -ct)
    set -l endings '\.zip$'
    if __korvan_long_names
        set endings '\.(zip|jar|tar|tgz|gz|tbz|tbz2|bz2|txz|xz|tzst|zst|lz|lzma|lz4|z|7z|rar|cpio|iso|cab|lha|lzh|a|deb|rpm|warc)$'
    end
    for path in $token*
        if test -d $path
            echo $path/
        else if string match -qir -- $endings $path
            echo $path
        end
    end
end
complete -c korvan -a '(__korvan_archives)'
