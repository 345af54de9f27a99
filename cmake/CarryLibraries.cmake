# Run as a script (cmake -P): makes the bundle at BUNDLE carry every library its programs, modules
# and plugins load beyond the desktop baseline (BASELINE, one regular expression a line), so that
# it starts on any desktop Linux that has the baseline and a new enough glibc.
#
#   BUNDLE       the bundle folder (its Contents/ is searched for ELF files)
#   BASELINE     the baseline file (cmake/desktop-baseline.txt)
#   PATCHELF     the patchelf program, LDCONFIG the dynamic linker's cache tool (ldconfig)
#   QT_PLUGINS   optional: the system's Qt plugin folder, and PLUGINS the plugins (relative to it,
#                separated by "|") to carry into Contents/PlugIns/
#   SUBSTITUTES  optional: NEEDED=FILE pairs separated by "|"; FILE is carried in place of the
#                library the system has under that name (ICU's data, which the window never reads)
#   LISTING      optional: the file that lists what the bundle carries (private name, original),
#                under a line "# versions: VERSIONS" naming the versions of the main libraries
#
# A carried library gets a name of its own, <stem>-<8 hex digits of its SHA-256>.so.<version>, as
# its file name and soname, and every NEEDED entry that asked for it is rewritten to that name: a
# module the system loads into the process (GIO's, mesa's) still binds to the system's copy, and no
# LD_LIBRARY_PATH matches ours by accident. Each ELF file finds the carried libraries through its
# RUNPATH, relative to itself ($ORIGIN), and nowhere else. Files that ask only for the baseline are
# left as they are.
#
# Run again over a bundle it has already made carry (a program was linked again, the system's
# libraries were updated), it carries everything anew from the system's current copies: the
# programs' entries that name an earlier run's copies are read back through that run's listing.
cmake_minimum_required(VERSION 3.25)

foreach(required BUNDLE BASELINE PATCHELF LDCONFIG)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "CarryLibraries: ${required} is not set")
  endif()
endforeach()

set(contents "${BUNDLE}/Contents")
set(frameworks "${contents}/Frameworks")
set(carried_pattern "-[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]\\.so(\\.[0-9]+)*$")

file(STRINGS "${BASELINE}" baseline_lines)
set(baseline "")
foreach(line IN LISTS baseline_lines)
  string(STRIP "${line}" line)
  if(NOT line STREQUAL "" AND NOT line MATCHES "^#")
    list(APPEND baseline "${line}")
  endif()
endforeach()

function(run_patchelf)
  execute_process(COMMAND "${PATCHELF}" ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output
                  ERROR_VARIABLE error OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "patchelf ${command}: ${error}")
  endif()
  set(patchelf_output "${output}" PARENT_SCOPE)
endfunction()

function(is_baseline name result)
  foreach(expression IN LISTS baseline)
    if(name MATCHES "${expression}")
      set(${result} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${result} FALSE PARENT_SCOPE)
endfunction()

# The private name of the system's library FILE asked for as NEEDED.
function(private_name needed file result)
  file(SHA256 "${file}" digest)
  string(SUBSTRING "${digest}" 0 8 digest)
  if(needed MATCHES "^(.+)\\.so((\\.[0-9]+)*)$")
    set(${result} "${CMAKE_MATCH_1}-${digest}.so${CMAKE_MATCH_2}" PARENT_SCOPE)
  else()
    message(FATAL_ERROR "CarryLibraries: cannot name a copy of ${needed}")
  endif()
endfunction()

function(is_elf file result)
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The plugins come only from the bundle: they are copied in as the system has them.
string(REPLACE "|" ";" PLUGINS "${PLUGINS}")
# An earlier run's copies go; what they stood for is read back from its listing.
if(DEFINED LISTING AND EXISTS "${LISTING}")
  file(STRINGS "${LISTING}" earlier)
  foreach(line IN LISTS earlier)
    if(line MATCHES "^([^ #]+) ([^ ]+)$")
      set(original_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
  endforeach()
endif()
file(GLOB earlier_copies LIST_DIRECTORIES false "${frameworks}/*")
foreach(file IN LISTS earlier_copies)
  if(file MATCHES "${carried_pattern}")
    file(REMOVE "${file}")
  endif()
endforeach()
file(REMOVE_RECURSE "${contents}/PlugIns")
string(REPLACE "|" ";" SUBSTITUTES "${SUBSTITUTES}")
if(DEFINED QT_PLUGINS)
  foreach(plugin IN LISTS PLUGINS)
    if(NOT EXISTS "${QT_PLUGINS}/${plugin}")
      message(FATAL_ERROR "CarryLibraries: the Qt plugin ${QT_PLUGINS}/${plugin} is missing")
    endif()
    cmake_path(GET plugin PARENT_PATH category)
    file(COPY "${QT_PLUGINS}/${plugin}" DESTINATION "${contents}/PlugIns/${category}")
  endforeach()
endif()

# The programs, modules and plugins of the bundle: every ELF file that is not a carried library.
file(GLOB_RECURSE candidates LIST_DIRECTORIES false "${contents}/*")
set(roots "")
foreach(file IN LISTS candidates)
  cmake_path(GET file FILENAME name)
  if(IS_SYMLINK "${file}" OR name MATCHES "${carried_pattern}")
    continue()
  endif()
  is_elf("${file}" elf)
  if(elf)
    list(APPEND roots "${file}")
  endif()
endforeach()

# Where the system's copy of each library lies: the dynamic linker's own cache, for the
# architecture of the C library the build links.
execute_process(COMMAND "${LDCONFIG}" -p RESULT_VARIABLE status OUTPUT_VARIABLE cache
                ERROR_VARIABLE error)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "CarryLibraries: ${LDCONFIG} -p: ${error}")
endif()
string(REGEX MATCH "\tlibc\\.so\\.6 \\(([^)]+)\\)" matched "${cache}")
set(architecture "${CMAKE_MATCH_1}")
string(REPLACE "\n" ";" cache "${cache}")
foreach(line IN LISTS cache)
  # The first entry for a name is the one the dynamic linker takes.
  if(line MATCHES "^\t([^ ]+) \\(([^)]+)\\) => (.+)$" AND CMAKE_MATCH_2 STREQUAL architecture)
    if(NOT DEFINED system_${CMAKE_MATCH_1})
      set(system_${CMAKE_MATCH_1} "${CMAKE_MATCH_3}")
    endif()
  endif()
endforeach()

function(find_library_file name result)
  if(NOT DEFINED system_${name})
    message(FATAL_ERROR "CarryLibraries: the system has no ${name} to carry")
  endif()
  file(REAL_PATH "${system_${name}}" path)
  set(${result} "${path}" PARENT_SCOPE)
endfunction()

set(substitute_names "")
foreach(pair IN LISTS SUBSTITUTES)
  string(REGEX MATCH "^([^=]+)=(.+)$" matched "${pair}")
  list(APPEND substitute_names "${CMAKE_MATCH_1}")
  set(substitute_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
endforeach()

# Walks the NEEDED entries from the roots down, carrying each library outside the baseline once.
set(pending ${roots})
set(visited "")
set(listing "")
while(pending)
  list(POP_FRONT pending file)
  if(file IN_LIST visited)
    continue()
  endif()
  list(APPEND visited "${file}")
  run_patchelf(--print-needed "${file}")
  string(REPLACE "\n" ";" needed "${patchelf_output}")
  set(replacements "")
  foreach(name IN LISTS needed)
    is_baseline("${name}" in_baseline)
    if(in_baseline)
      continue()
    endif()
    set(asked "${name}")
    if(name MATCHES "${carried_pattern}")
      # A copy an earlier run made: carried again from what it stood for.
      if(NOT DEFINED original_${name})
        message(FATAL_ERROR "CarryLibraries: ${file} needs ${name}, which no earlier run listed")
      endif()
      set(name "${original_${name}}")
    endif()
    if(name IN_LIST substitute_names)
      set(system_file "${substitute_${name}}")
    else()
      find_library_file("${name}" system_file)
    endif()
    private_name("${name}" "${system_file}" private)
    if(NOT EXISTS "${frameworks}/${private}")
      file(MAKE_DIRECTORY "${frameworks}")
      file(COPY_FILE "${system_file}" "${frameworks}/${private}")
      file(CHMOD "${frameworks}/${private}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      run_patchelf(--set-soname "${private}" "${frameworks}/${private}")
    endif()
    list(APPEND listing "${private} ${name}")
    if(NOT asked STREQUAL private)
      list(APPEND replacements --replace-needed "${asked}" "${private}")
    endif()
    list(APPEND pending "${frameworks}/${private}")
  endforeach()
  if(replacements)
    cmake_path(GET file PARENT_PATH folder)
    file(RELATIVE_PATH to_frameworks "${folder}" "${frameworks}")
    if(to_frameworks STREQUAL "")
      set(runpath "$ORIGIN")
    else()
      set(runpath "$ORIGIN/${to_frameworks}")
    endif()
    # One change a run: patchelf 0.14 writes a broken file when it renames NEEDED entries and sets
    # the RUNPATH in the same run.
    run_patchelf(${replacements} "${file}")
    run_patchelf(--set-rpath "${runpath}" "${file}")
  endif()
endwhile()

if(DEFINED LISTING)
  list(REMOVE_DUPLICATES listing)
  list(SORT listing)
  string(REPLACE ";" "\n" listing "${listing}")
  file(WRITE "${LISTING}.new"
    "# The libraries this bundle carries beyond the desktop baseline: the name of each copy, then\n"
    "# the library it stands for.\n"
    "# versions: ${VERSIONS}\n"
    "${listing}\n")
  file(RENAME "${LISTING}.new" "${LISTING}")
endif()
