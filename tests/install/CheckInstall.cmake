# "cmake --install" of the build into a staging folder (DESTDIR) under the
# prefix /usr: exactly the program, its desktop entry, the entry's icon and the
# emoji catalogue with its pictures and licences land there; the entry starts
# the installed program and names the icon.
#
#   cmake -DBUILD_DIR=<build> -DOUT=<staging folder> -P CheckInstall.cmake
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${OUT} ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${OUT}" "${OUT}/*")
list(SORT installed)
set(emoticons ${installed})
list(FILTER emoticons INCLUDE REGEX "^usr/share/kivoDesktop/emoticons/")
list(FILTER installed EXCLUDE REGEX "^usr/share/kivoDesktop/emoticons/")
foreach(file emoji_data.json 1F600.svg 2764.svg 1F44D-1F3FB.svg LICENSE-OpenMoji.txt ATTRIBUTION.txt)
  list(FIND emoticons "usr/share/kivoDesktop/emoticons/${file}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the installed emoticons folder lacks ${file}")
  endif()
endforeach()
set(expected
  usr/bin/kivoDesktop
  usr/share/applications/kivoDesktop.desktop
  usr/share/icons/hicolor/64x64/apps/kivoDesktop.png)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed:\n  ${installed}\nexpected:\n  ${expected}")
endif()

execute_process(COMMAND test -x "${OUT}/usr/bin/kivoDesktop" RESULT_VARIABLE notExecutable)
if(notExecutable)
  message(FATAL_ERROR "the installed program is not executable")
endif()
file(STRINGS "${OUT}/usr/share/applications/kivoDesktop.desktop" entry)
foreach(line "[Desktop Entry]" "Type=Application" "Exec=/usr/bin/kivoDesktop" "TryExec=/usr/bin/kivoDesktop"
    "Icon=kivoDesktop" "Terminal=false")
  list(FIND entry "${line}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "the desktop entry lacks \"${line}\":\n${entry}")
  endif()
endforeach()
list(FILTER entry INCLUDE REGEX "^Name=.+")
if(NOT entry)
  message(FATAL_ERROR "the desktop entry has no name")
endif()
