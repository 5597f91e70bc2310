# Runs at install time (see CMakeLists.txt): writes the desktop entry for the program at
# ${CMAKE_INSTALL_PREFIX}/bin/nuvo-manager and installs it into share/applications.
set(program "${CMAKE_INSTALL_PREFIX}/bin/nuvo-manager")

# TryExec is a string value: only backslashes need their escape.
string(REPLACE "\\" "\\\\" NUVO_DESKTOP_TRYEXEC "${program}")

# Exec is a command line: the path in double quotes with ", `, $ and \ escaped by a backslash,
# and then, as for every string value, each backslash doubled and % written %%.
set(quoted "${program}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
set(quoted "\"${quoted}\"")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(NUVO_DESKTOP_EXEC "${quoted} %u")

configure_file("${NUVO_DESKTOP_TEMPLATE}" "${NUVO_DESKTOP_WORK}/${NUVO_IDENTIFIER}.desktop" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE
  FILES "${NUVO_DESKTOP_WORK}/${NUVO_IDENTIFIER}.desktop")
