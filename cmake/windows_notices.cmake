# Run at install time on a MinGW build: writes the notices of every project
# the Windows folder bundles, from the Debian packages of this machine,
# which are the sources scripts/windows_libs.sh builds from:
#   licenses/<project>.txt  the package's copyright file, then the texts of
#                           /usr/share/common-licenses/ that it names;
#   THIRD-PARTY.txt         project, version, licence, files and source.
#
# Expects: NOTICES_DIR (install folder), WINDOWS_LIBS (the libraries' prefix,
# whose .complete names the source versions it was built from), PROGRAM
# (name and version of this program).
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)  # install scripts start with old policies (lists, IN_LIST)

# One row per project: file name | name | licence as bundled | Debian package
# whose copyright file and version to take | source in the prefix's .complete
# (none where the build copies a file of this machine) | its files in the
# folder | credits its licence asks for.
set(projects
  "Qt|Qt|LGPL-3.0-only|qt6-base-dev|qt6-base|Qt6*.dll platforms/*.dll styles/*.dll|They carry Qt's own copies of FreeType, HarfBuzz, libpng, PCRE2, zlib, double-conversion, md4c and smaller pieces, each under the licence its section of licenses\\Qt.txt names. Portions of this software are copyright (C) The FreeType Project (www.freetype.org). All rights reserved."
  "Qt-translations|Qt's Chinese texts|GPL-3.0-only WITH Qt-GPL-exception-1.0|qt6-translations-l10n||translations/*.qm|"
  "FFmpeg|FFmpeg|GPL-2.0-or-later (built with its GPL parts, without its non-free ones)|libavcodec-dev|ffmpeg|avcodec-*.dll avfilter-*.dll avformat-*.dll avutil-*.dll swscale-*.dll swresample-*.dll|"
  "libjpeg-turbo|libjpeg-turbo|IJG AND BSD-3-Clause AND Zlib|libjpeg62-turbo-dev|libjpeg-turbo|libjpeg-*.dll|This software is based in part on the work of the Independent JPEG Group."
  "zlib|zlib|Zlib|zlib1g-dev|zlib|zlib1.dll|"
  "dav1d|dav1d|BSD-2-Clause|libdav1d6|dav1d|libdav1d*.dll|"
  "zimg|zimg|WTFPL|libzimg-dev|zimg|libzimg-*.dll|"
  "GCC-runtime|GCC's runtime libraries|GPL-3.0-or-later WITH GCC-exception-3.1|gcc-mingw-w64-x86-64-posix-runtime||libstdc++-*.dll libgcc_s_*.dll|"
  "MinGW-w64|MinGW-w64 runtime|MIT AND BSD-3-Clause (winpthreads), ZPL-2.1 and others (start-up code)|mingw-w64-x86-64-dev||libwinpthread-*.dll|Its start-up code is also built into every EXE and DLL here.")

# The versions the libraries were built from.
file(STRINGS "${WINDOWS_LIBS}/.complete" built REGEX "^[a-z0-9+.-]+ [^ ]+$")
foreach(line IN LISTS built)
  string(REPLACE " " ";" line "${line}")
  list(GET line 0 source)
  list(GET line 1 built_${source})
endforeach()

function(dpkg_field package field out)
  execute_process(COMMAND dpkg-query -W "-f=\${${field}}" ${package}
    OUTPUT_VARIABLE value RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR value STREQUAL "")
    message(FATAL_ERROR "The Debian package ${package} is not installed; its notice comes from it")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# Debian version -> upstream: no epoch, revision, +dfsg, .dfsg nor ~.
# Windows' line ends: the texts open whole in any editor there.
function(write_crlf path text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${path}" "${text}")
endfunction()

function(upstream_version version out)
  string(REGEX REPLACE "^[0-9]+:" "" version "${version}")
  string(REGEX REPLACE "-[^-]*$" "" version "${version}")
  string(REGEX REPLACE "[+~].*$" "" version "${version}")
  string(REGEX REPLACE "\\.dfsg.*$" "" version "${version}")
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${NOTICES_DIR}/licenses")
file(MAKE_DIRECTORY "${NOTICES_DIR}/licenses")
string(CONCAT index
  "${PROGRAM} is under the MIT licence (LICENSE.txt). It bundles the projects below.\n"
  "FFmpeg among them is built with its GPL parts, so the program and these projects\n"
  "together are distributed under the GNU GPL, version 3 (in licenses\\FFmpeg.txt).\n"
  "\n"
  "Each one's licence texts are in licenses\\, taken from the copyright file of the\n"
  "Debian package named. Each was built from the Debian source package and version\n"
  "named, with Debian's patches and no others (the build recipe is\n"
  "scripts/windows_libs.sh in frame-export's source). That source is available with\n"
  "  apt-get source PACKAGE=VERSION\n"
  "on Debian 12, and from https://snapshot.debian.org/package/PACKAGE/, which keeps\n"
  "every version Debian has published. The libraries are separate DLLs beside the\n"
  "program: a changed build of any of them can take its place.\n")

foreach(row IN LISTS projects)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 file_name)
  list(GET row 1 name)
  list(GET row 2 licence)
  list(GET row 3 package)
  list(GET row 4 built_from)
  list(GET row 5 patterns)
  list(GET row 6 credits)
  string(REPLACE " " ";" patterns "${patterns}")
  set(files "")
  foreach(pattern IN LISTS patterns)
    file(GLOB found RELATIVE "${NOTICES_DIR}" "${NOTICES_DIR}/${pattern}")
    list(APPEND files ${found})
  endforeach()
  if(NOT files)
    message(FATAL_ERROR "${name} is in no file of ${NOTICES_DIR}: its row is out of date")
  endif()
  list(SORT files)
  list(APPEND covered ${files})
  list(JOIN files ", " files)
  string(REPLACE "/" "\\" files "${files}")
  set(copyright "/usr/share/doc/${package}/copyright")
  if(NOT EXISTS "${copyright}")
    message(FATAL_ERROR "${copyright} is missing: no notice for ${name}")
  endif()
  dpkg_field(${package} "source:Package" source)
  dpkg_field(${package} "source:Version" source_version)
  dpkg_field(${package} "Version" binary_version)
  # The notice must be of the very version that was built.
  if(built_from)
    if(NOT source STREQUAL built_from)
      message(FATAL_ERROR "${package} comes from ${source}, not ${built_from}")
    endif()
    if(NOT built_${built_from} STREQUAL source_version)
      message(FATAL_ERROR "${WINDOWS_LIBS} was built from ${built_from} "
        "${built_${built_from}}, but this machine has ${source_version}: "
        "build the libraries again (scripts/windows_libs.sh)")
    endif()
  endif()
  upstream_version("${binary_version}" version)

  file(READ "${copyright}" text)
  string(CONCAT notice
    "${name} ${version}, bundled with ${PROGRAM}: ${files}\n"
    "Built from the Debian source package ${source} ${source_version}.\n"
    "Below: the copyright file of Debian's package ${package}, then the full\n"
    "texts of the licences it names in /usr/share/common-licenses/.\n\n"
    "==== /usr/share/doc/${package}/copyright\n\n" "${text}")
  # The texts it names; each once, under its own name (GPL is GPL-3, ...).
  string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9.+_-]+" named "${text}")
  set(texts "")
  foreach(path IN LISTS named)
    string(REGEX REPLACE "\\.+$" "" path "${path}")
    if(NOT EXISTS "${path}")
      message(FATAL_ERROR "${copyright} names ${path}, which this machine lacks")
    endif()
    file(REAL_PATH "${path}" path)
    list(APPEND texts "${path}")
  endforeach()
  # The LGPL is a set of permissions added to the GPL of the same version.
  if("/usr/share/common-licenses/LGPL-3" IN_LIST texts)
    list(APPEND texts /usr/share/common-licenses/GPL-3)
  endif()
  list(REMOVE_DUPLICATES texts)
  list(SORT texts)
  foreach(path IN LISTS texts)
    file(READ "${path}" licence_text)
    string(APPEND notice "\n\n==== ${path}\n\n${licence_text}")
  endforeach()
  write_crlf("${NOTICES_DIR}/licenses/${file_name}.txt" "${notice}")

  string(CONCAT index "${index}\n"
    "${name} ${version}\n"
    "  Licence:  ${licence}\n"
    "  Files:    ${files}\n"
    "  Source:   Debian source package ${source} ${source_version}\n"
    "  Notices:  licenses\\${file_name}.txt\n")
  if(credits)
    string(APPEND index "  ${credits}\n")
  endif()
endforeach()

# A library added to the folder later needs its row above. OpenCV has none:
# only the tests use it, and a DLL of it here (with what it pulls in, such
# as libgomp) means a program imports it.
file(GLOB_RECURSE shipped RELATIVE "${NOTICES_DIR}" "${NOTICES_DIR}/*.dll" "${NOTICES_DIR}/*.qm")
foreach(file IN LISTS shipped)
  string(TOLOWER "${file}" lower)
  if(lower MATCHES "(^|/)(lib)?opencv_[^/]*\\.dll$")
    message(FATAL_ERROR "${file} is OpenCV's, which the downloads must not hold: "
      "a program or one of its DLLs imports it")
  endif()
endforeach()
foreach(file IN LISTS shipped)
  if(NOT file IN_LIST covered)
    message(FATAL_ERROR "${file} has no notice: add its project to ${CMAKE_CURRENT_LIST_FILE}")
  endif()
endforeach()
write_crlf("${NOTICES_DIR}/THIRD-PARTY.txt" "${index}")
message(STATUS "Notices: ${NOTICES_DIR}/THIRD-PARTY.txt and licenses/")
cmake_policy(POP)
