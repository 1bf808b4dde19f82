# SPDX-License-Identifier: MIT
# The zip's README.txt, run when CPack installs the zip's files: the text of
# packaging/readme_windows.txt under lines that say which program this zip
# holds, with CR LF line ends and a byte order mark, so that every Notepad
# reads it as UTF-8.
# Given: TEXT (the configured text), BITS (32 or 64) and OUT, the file.
if(BITS EQUAL 64)
  set(which "This nowstamp.exe is the 64-bit program, for 64-bit Windows.")
else()
  set(which "This nowstamp.exe is the 32-bit program; it runs on 32-bit and on 64-bit Windows.")
endif()
string(CONCAT which "${which}\nPut it in a folder on your PATH, or run it where it is.\n"
       "nowstamp is free software under the MIT licence (LICENSE.txt); the libraries\n"
       "linked into nowstamp.exe are named in THIRD-PARTY-NOTICES.txt, with the texts\n"
       "of their licences beside it.\n")
file(READ ${TEXT} text)
string(REPLACE "\n" "\r\n" text "${which}\n${text}")
string(ASCII 239 187 191 bom)
file(WRITE ${OUT} "${bom}${text}")
