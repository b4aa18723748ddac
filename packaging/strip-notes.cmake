# Run by CPack on the staged files before it packs them: removes the compilers' version notes
# (.comment, .note) from the program, which the strip of CPACK_STRIP_FILES keeps.
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/tavlon")
foreach(program IN LISTS programs)
  execute_process(COMMAND strip --remove-section=.comment --remove-section=.note ${program}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "strip failed on ${program}")
  endif()
endforeach()
if(NOT programs)
  message(FATAL_ERROR "no staged bin/tavlon under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
