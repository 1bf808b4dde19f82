# SPDX-License-Identifier: MIT
# Makes the zip's README.txt from the manual page, run when the zip's files
# are installed (cpack), so that only packing a zip needs mandoc. The page is
# rendered with the register wi set, which leaves out what is true of Linux
# alone, under lines that say which of the two programs this zip holds;
# mandoc's overstrike is taken out, the line ends made CR LF and a byte order
# mark put first, so that every Notepad reads it as UTF-8.
# Given: PAGE (the configured nowstamp.1), BITS (32 or 64) and OUT, the file.
find_program(NOWSTAMP_MANDOC mandoc)
if(NOT NOWSTAMP_MANDOC)
  message(FATAL_ERROR "The zip's README.txt is made from the manual page with mandoc, "
                      "which was not found (Debian: apt-get install mandoc)")
endif()
file(READ ${PAGE} page)
get_filename_component(folder ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
file(WRITE ${OUT}.1 ".nr wi 1\n${page}")
execute_process(COMMAND ${NOWSTAMP_MANDOC} -T utf8 -O width=76 ${OUT}.1
                OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${OUT}.1)
# Underlined letters come as _ BS letter, bold ones as letter BS letter, and
# a letter may be several bytes of UTF-8 (a bold list's bullet is three): the
# whole letter before each BS goes, its lead byte and its continuations.
string(ASCII 8 backspace)
string(ASCII 128 first_continuation)
string(ASCII 191 last_continuation)
set(continuation "[${first_continuation}-${last_continuation}]")
string(REPLACE "_${backspace}" "" text "${text}")
string(REGEX REPLACE "[^\n${first_continuation}-${last_continuation}]${continuation}*${backspace}"
       "" text "${text}")
if(text MATCHES "${backspace}")
  message(FATAL_ERROR "mandoc's output for README.txt holds an overstrike not taken out")
endif()
if(BITS EQUAL 64)
  set(which "This nowstamp.exe is the 64-bit program, for 64-bit Windows.")
else()
  set(which "This nowstamp.exe is the 32-bit program; it runs on 32-bit and on 64-bit Windows.")
endif()
string(CONCAT which "${which}\nPut it in a folder on your PATH, or run it where it is.\n"
       "nowstamp is free software under the MIT licence (LICENSE.txt); the libraries\n"
       "linked into nowstamp.exe are named in THIRD-PARTY-NOTICES.txt, with the texts\n"
       "of their licences beside it.\n"
       "What follows is the manual page.\n")
string(REPLACE "\n" "\r\n" text "${which}\n${text}")
string(ASCII 239 187 191 bom)
file(WRITE ${OUT} "${bom}${text}")
