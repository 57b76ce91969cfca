# Fails when PROGRAM needs a library whose file name FORBIDDEN matches (a regular expression such
# as "libQt6(Widgets|Gui)"), directly or through LIBRARY.
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE needed RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "ldd ${PROGRAM} failed")
endif()
string(REGEX MATCHALL "(${FORBIDDEN})[^ ]*" forbidden "${needed}")
if(forbidden)
    list(REMOVE_DUPLICATES forbidden)
    message(FATAL_ERROR "${LIBRARY} links ${forbidden}, which it must not: core libraries run without widgets")
endif()
