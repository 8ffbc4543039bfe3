# Writes the manual page of CorvanePenlow from its own usage, so that the
# page says what `CorvanePenlow --help` says:
#
#   cmake -DPROGRAM=<CorvanePenlow> -DOUTPUT=<CorvanePenlow.1> -DVERSION=<version>
#         -DDATE=<YYYY-MM-DD> -DSUMMARY=<one line> -P manual_page.cmake
#
# The usage's first block (up to its first empty line) is the synopsis, the
# rest the description, one paragraph a line.
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE usage RESULT_VARIABLE status
                ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR usage STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help failed (${status}): ${errors}")
endif()

# roff: a backslash is written \e, a hyphen \-, and a line that begins with a
# dot or an apostrophe would be a request.
function(roff_line text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(REGEX REPLACE "\n+$" "" usage "${usage}")
string(REPLACE ";" "\\;" usage "${usage}")
string(REPLACE "\n" ";" lines "${usage}")
roff_line("${SUMMARY}" summary)
set(page ".TH CORVANEPENLOW 1 \"${DATE}\" \"CorvanePenlow ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\nCorvanePenlow \\- ${summary}\n.SH SYNOPSIS\n.nf\n")
set(in_synopsis TRUE)
foreach(line IN LISTS lines)
  if(in_synopsis AND line STREQUAL "")
    set(in_synopsis FALSE)
    string(APPEND page ".fi\n.SH DESCRIPTION\n")
    continue()
  endif()
  roff_line("${line}" line)
  if(in_synopsis)
    string(APPEND page "${line}\n")
  elseif(NOT line STREQUAL "")
    string(APPEND page ".PP\n${line}\n")
  endif()
endforeach()
if(in_synopsis)
  string(APPEND page ".fi\n")
endif()
string(APPEND page ".SH SEE ALSO\nThe desktop entry \\fBcom.corvane.penlow\\fR starts the tray application.\n")
file(WRITE ${OUTPUT} "${page}")
