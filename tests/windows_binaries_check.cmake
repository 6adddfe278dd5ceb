# SPDX-License-Identifier: Zlib
# Checks a built Windows program as the loader and the installer see it:
# run as cmake -DPROGRAM=... -DOBJDUMP=... -DSTRIPPED=ON|OFF -DWINDRES=...
# -DVERSION=X.Y.Z -P this file.
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} cannot read ${PROGRAM}")
endif()
# The imports include functions that came with Vista (6.0), so that is the
# version the program must declare.
foreach(field MajorSubsystemVersion MajorOSystemVersion)
  if(NOT headers MATCHES "${field}[ \t]+6\n")
    message(FATAL_ERROR "${PROGRAM}: ${field} is not 6")
  endif()
endforeach()
if(NOT headers MATCHES "Subsystem[ \t]+00000003")
  message(FATAL_ERROR "${PROGRAM} is not a console program")
endif()

execute_process(COMMAND ${OBJDUMP} -h ${PROGRAM} OUTPUT_VARIABLE sections)
if(STRIPPED AND sections MATCHES "\\.debug_")
  message(FATAL_ERROR "${PROGRAM} is not stripped")
endif()

# The manifest, in the resources.
file(STRINGS ${PROGRAM} manifest REGEX "activeCodePage|longPathAware|supportedOS|requestedExecutionLevel|assemblyIdentity")
foreach(setting
    "<activeCodePage[^>]*>UTF-8</activeCodePage>"
    "<longPathAware[^>]*>true</longPathAware>"
    "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"
    "<requestedExecutionLevel level=\"asInvoker\"")
  if(NOT manifest MATCHES "${setting}")
    message(FATAL_ERROR "${PROGRAM}: the manifest lacks ${setting}")
  endif()
endforeach()

# The version, in the manifest and in the version resource, as windres reads
# the resources back; and the resource names the program it is in.
if(NOT manifest MATCHES "<assemblyIdentity [^>]*version=\"${VERSION}\\.0\"")
  message(FATAL_ERROR "${PROGRAM}: the manifest does not say version ${VERSION}.0")
endif()
execute_process(COMMAND ${WINDRES} -i ${PROGRAM} -O rc OUTPUT_VARIABLE resources RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${WINDRES} cannot read the resources of ${PROGRAM}")
endif()
string(REPLACE "." ", " numbers "${VERSION}")
get_filename_component(file_name ${PROGRAM} NAME)
foreach(field
    "FILEVERSION ${numbers}, 0\n"
    "PRODUCTVERSION ${numbers}, 0\n"
    "VALUE \"FileVersion\", \"${VERSION}\""
    "VALUE \"ProductVersion\", \"${VERSION}\""
    "VALUE \"OriginalFilename\", \"${file_name}\"")
  string(FIND "${resources}" "${field}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PROGRAM}: the version resource lacks ${field}")
  endif()
endforeach()
