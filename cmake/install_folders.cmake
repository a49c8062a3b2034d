# Run by cmake --install before anything is copied: notes each folder below the prefix that
# this install is about to make (MORVANE2_INSTALL_FOLDERS, relative to the prefix) in
# MORVANE2_INSTALL_NOTE, so that the uninstall target (uninstall.cmake) removes exactly those
# folders, and none that was there before. A later install into the same prefix adds to the
# note; one into another prefix starts it afresh, as install_manifest.txt does.
get_filename_component(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(made)
if(EXISTS "${MORVANE2_INSTALL_NOTE}")
  file(STRINGS "${MORVANE2_INSTALL_NOTE}" noted)
  list(POP_FRONT noted notedPrefix)
  if(notedPrefix STREQUAL prefix)
    set(made ${noted})
  endif()
endif()
foreach(folder IN LISTS MORVANE2_INSTALL_FOLDERS)
  set(path "${prefix}")
  string(REPLACE "/" ";" parts "${folder}")
  foreach(part IN LISTS parts)
    string(APPEND path "/${part}")
    if(NOT IS_DIRECTORY "${path}")
      list(APPEND made "${path}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES made)
list(JOIN made "\n" lines)
file(WRITE "${MORVANE2_INSTALL_NOTE}" "${prefix}\n${lines}\n")
