# Run by CPack between staging the files and packing them: every staged file and folder gets the
# time SOURCE_DATE_EPOCH names (the last commit's), so that archives and the installer, which
# keep the times of what they pack, come out the same from the same commit.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} OR NOT IS_DIRECTORY "${CPACK_TEMPORARY_DIRECTORY}")
  return()
endif()
find_program(touch touch)
if(touch)
  execute_process(COMMAND find "${CPACK_TEMPORARY_DIRECTORY}" -exec
                          ${touch} -h -d @$ENV{SOURCE_DATE_EPOCH} {} +
                  RESULT_VARIABLE touched)
  if(NOT touched EQUAL 0)
    message(FATAL_ERROR "Could not give the staged files the time of the last commit")
  endif()
endif()
