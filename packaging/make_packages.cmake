# SPDX-License-Identifier: MIT
# Makes the release packages from the staged programs:
#   OUT/nowstamp_VERSION_amd64.deb, OUT/nowstamp_VERSION_arm64.deb and
#   OUT/nowstamp-VERSION-win32.zip.
# Run with cmake -P, given SOURCE (the source tree), the build trees amd64,
# arm64 and win32, STAGE (where each is installed), WORK (a scratch folder),
# OUT and VERSION. Every time in the packages, the one strip writes into the
# Windows program's header among them, is SOURCE_DATE_EPOCH: the last
# commit's time unless it is set already, so that two clones make the same
# bytes.
cmake_minimum_required(VERSION 3.25)

set(maintainer "The nowstamp authors <nowstamp-authors@users.noreply.github.com>")

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C ${SOURCE} log -1 --format=%ct
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT epoch)
    message(FATAL_ERROR "No SOURCE_DATE_EPOCH and no git history to take the time from")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${epoch})
endif()
set(ENV{TZ} UTC)

function(run)
  execute_process(COMMAND ${ARGN} COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# The releases in CHANGELOG.md, newest first, as a Debian changelog: each
# "## [version] - date" starts an entry, each "- " line starts an item. A
# semicolon would split a CMake list, so it travels as a stand-in.
file(READ ${SOURCE}/CHANGELOG.md text)
string(REPLACE ";" "<semicolon>" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(debian_changelog "")
set(entry_version "")
set(item "")
macro(end_item)
  if(item)
    # Items wrapped at 76 columns, as a Debian changelog wants them.
    string(REPLACE "`" "" item "${item}")
    string(REPLACE " " ";" words "${item}")
    set(wrapped "  *")
    foreach(word IN LISTS words)
      string(LENGTH "${wrapped} ${word}" length)
      if(length GREATER 76)
        string(APPEND debian_changelog "${wrapped}\n")
        set(wrapped "   ")
      endif()
      string(APPEND wrapped " ${word}")
    endforeach()
    string(APPEND debian_changelog "${wrapped}\n")
    set(item "")
  endif()
endmacro()
macro(end_entry)
  end_item()
  if(entry_version)
    execute_process(COMMAND date -u -R -d "${entry_date} 00:00:00"
                    OUTPUT_VARIABLE when OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    string(APPEND debian_changelog "\n -- ${maintainer}  ${when}\n\n")
  endif()
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^## \\[([^]]+)\\] - ([0-9-]+)$")
    set(version_found ${CMAKE_MATCH_1})
    set(date_found ${CMAKE_MATCH_2})
    end_entry()
    set(entry_version ${version_found})
    set(entry_date ${date_found})
    if(NOT newest_version)
      set(newest_version ${entry_version})
    endif()
    string(APPEND debian_changelog "nowstamp (${entry_version}) unstable; urgency=medium\n\n")
  elseif(entry_version AND line MATCHES "^- (.*)$")
    set(item_found "${CMAKE_MATCH_1}")
    end_item()
    set(item "${item_found}")
  elseif(item AND line MATCHES "^  +(.*)$")
    string(APPEND item " ${CMAKE_MATCH_1}")
  endif()
endforeach()
end_entry()
string(REPLACE "<semicolon>" ";" debian_changelog "${debian_changelog}")
if(NOT newest_version STREQUAL VERSION)
  message(FATAL_ERROR "CHANGELOG.md has no entry for ${VERSION} at its top")
endif()

# Mode and time of everything in a tree, whatever the umask and the clock.
function(settle tree)
  run(chmod -R u=rwX,go=rX ${tree})
  run(find ${tree} -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} +)
endfunction()

foreach(build amd64 arm64 win32)
  file(REMOVE_RECURSE ${STAGE}/${build})
  set(ENV{DESTDIR} ${STAGE}/${build})
  run(${CMAKE_COMMAND} --install ${${build}} --strip --prefix /usr)
endforeach()
unset(ENV{DESTDIR})

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK} ${OUT})

function(make_deb arch)
  set(root ${WORK}/nowstamp_${arch})
  set(doc ${root}/usr/share/doc/nowstamp)
  file(COPY ${STAGE}/${arch}/usr DESTINATION ${root})
  run(gzip -9n ${root}/usr/share/man/man1/nowstamp.1)
  file(MAKE_DIRECTORY ${doc})
  configure_file(${SOURCE}/packaging/copyright ${doc}/copyright COPYONLY)
  configure_file(${SOURCE}/packaging/lintian-overrides
                 ${root}/usr/share/lintian/overrides/nowstamp COPYONLY)
  file(WRITE ${doc}/changelog "${debian_changelog}")
  run(gzip -9n ${doc}/changelog)

  # What dpkg shows of the package, and the sums it checks.
  file(GLOB_RECURSE files RELATIVE ${root} ${root}/*)
  list(SORT files)
  set(kib 0)
  set(sums "")
  foreach(file IN LISTS files)
    file(SIZE ${root}/${file} size)
    math(EXPR kib "${kib} + (${size} + 1023) / 1024")
    file(MD5 ${root}/${file} sum)
    string(APPEND sums "${sum}  ${file}\n")
  endforeach()
  file(READ ${SOURCE}/packaging/control.in control)
  string(CONFIGURE "${control}" control @ONLY)
  file(WRITE ${root}/DEBIAN/control "${control}")
  file(WRITE ${root}/DEBIAN/md5sums "${sums}")
  settle(${root})
  run(dpkg-deb --root-owner-group -Zxz --build ${root} ${OUT}/nowstamp_${VERSION}_${arch}.deb)
endfunction()
make_deb(amd64)
make_deb(arm64)

# The zip for Windows: the program, and the README and licence with the line
# ends Notepad expects.
set(name nowstamp-${VERSION}-win32)
set(folder ${WORK}/${name})
file(MAKE_DIRECTORY ${folder})
file(COPY_FILE ${STAGE}/win32/usr/bin/nowstamp.exe ${folder}/nowstamp.exe)
foreach(pair "packaging/README.txt;README.txt" "LICENSE;LICENSE.txt")
  list(GET pair 0 from)
  list(GET pair 1 to)
  file(READ ${SOURCE}/${from} text)
  string(CONFIGURE "${text}" text @ONLY)
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${folder}/${to} "${text}")
endforeach()
settle(${folder})
file(REMOVE ${OUT}/${name}.zip)
# Info-ZIP without its extra fields, which would carry the files' change
# times and owners; the times it keeps are the ones settle set.
# The files sit at the top of the zip: Explorer's "Extract All" makes the
# folder itself.
execute_process(COMMAND zip -X -D -q -9 ${OUT}/${name}.zip nowstamp.exe README.txt LICENSE.txt
                WORKING_DIRECTORY ${folder} COMMAND_ERROR_IS_FATAL ANY)
message(STATUS "Packages of nowstamp ${VERSION} in ${OUT}")
