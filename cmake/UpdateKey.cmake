# The update key must be what the shell reads (src/updates/minisign.cpp):
# standard base64 of a minisign public key file, whose first line is an
# untrusted comment and whose second is the base64 of the key record, "Ed",
# the 8-byte key id and the 32-byte Ed25519 key. Built with anything else,
# the shell could never verify an update.

# orvane_base64_decode(TEXT BYTES OK): the bytes that standard base64 TEXT
# encodes, as a list of numbers in BYTES; OK is false when TEXT is not
# standard base64 (a multiple of four characters, at most two "=" at its
# end, the last digit's unused bits zero).
function(orvane_base64_decode text bytes_var ok_var)
    set(${ok_var} FALSE PARENT_SCOPE)
    string(LENGTH "${text}" length)
    math(EXPR partial "${length} % 4")
    if(length EQUAL 0 OR NOT partial EQUAL 0 OR NOT text MATCHES "^[A-Za-z0-9+/]+=?=?$")
        return()
    endif()
    string(REGEX REPLACE "=+$" "" digits "${text}")
    set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
    set(bytes "")
    set(value 0)
    set(bits 0)
    string(LENGTH "${digits}" count)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
        string(SUBSTRING "${digits}" ${i} 1 digit)
        string(FIND "${alphabet}" "${digit}" sextet)
        math(EXPR value "(${value} << 6) | ${sextet}")
        math(EXPR bits "${bits} + 6")
        if(bits GREATER_EQUAL 8)
            math(EXPR bits "${bits} - 8")
            math(EXPR byte "${value} >> ${bits}")
            list(APPEND bytes ${byte})
            math(EXPR value "${value} & ((1 << ${bits}) - 1)")
        endif()
    endforeach()
    if(value EQUAL 0)
        set(${bytes_var} "${bytes}" PARENT_SCOPE)
        set(${ok_var} TRUE PARENT_SCOPE)
    endif()
endfunction()

# Whether the bytes are a key record: "Ed", key id, key.
function(orvane_is_key_record bytes result_var)
    list(LENGTH bytes size)
    set(${result_var} FALSE PARENT_SCOPE)
    if(size EQUAL 42)
        list(SUBLIST bytes 0 2 tag)
        if(tag STREQUAL "69;100")
            set(${result_var} TRUE PARENT_SCOPE)
        endif()
    endif()
endfunction()

# Ends the configure, naming the right form, unless KEY is a key file's
# base64. Its lines are read as the shell reads them: a carriage return at a
# line's end is dropped, the last line feed is optional, and only empty lines
# may follow the key line.
function(orvane_check_update_key key)
    string(CONCAT form "ORVANE_UPDATE_PUBKEY must be the whole minisign public key file, its "
                       "comment line and its key line, as standard base64: "
                       "`orvane-release pubkey KEY.pub` prints it")
    # The shell reads at most 16 KiB of key file.
    string(LENGTH "${key}" length)
    if(length LESS_EQUAL 21848)
        orvane_base64_decode("${key}" bytes decoded)
    endif()
    if(NOT decoded)
        message(FATAL_ERROR "ORVANE_UPDATE_PUBKEY is not standard base64 text. ${form}")
    endif()
    orvane_is_key_record("${bytes}" key_line_alone)
    if(key_line_alone)
        message(FATAL_ERROR "ORVANE_UPDATE_PUBKEY is minisign's key line alone. ${form}")
    endif()
    set(key_file FALSE)
    list(FIND bytes 0 nul)
    if(nul EQUAL -1)
        string(ASCII ${bytes} text)
        if(text MATCHES "^untrusted comment: [^\n]*\n([A-Za-z0-9+/=]+)\r?(\n(\r?\n)*\r?)?$")
            orvane_base64_decode("${CMAKE_MATCH_1}" record decoded)
            if(decoded)
                orvane_is_key_record("${record}" key_file)
            endif()
        endif()
    endif()
    if(NOT key_file)
        message(FATAL_ERROR "ORVANE_UPDATE_PUBKEY is base64, but not of a minisign public key "
                            "file. ${form}")
    endif()
endfunction()
