# The folders of src/utils, each a static library that links only the folders it may use. A
# library sees the headers of what it links and nothing else: its include root holds a link to
# its own folder alone, and any other header of src/ is found, last, as a stand-in holding only
# an #error that names the library the header belongs to. An include across the layers thus fails
# the build with that message, and the list of links below is the picture of the layers.

set(TARROW_LAYERS_DIR "${PROJECT_BINARY_DIR}/layers")

file(GLOB_RECURSE TARROW_HEADERS CONFIGURE_DEPENDS RELATIVE "${PROJECT_SOURCE_DIR}/src"
     "${PROJECT_SOURCE_DIR}/src/*.h")
file(REMOVE_RECURSE "${TARROW_LAYERS_DIR}/refused")
foreach(header ${TARROW_HEADERS})
  if(header MATCHES "^utils/([a-z]+)/")
    set(owner "tarrow_utils_${CMAKE_MATCH_1} (src/utils/${CMAKE_MATCH_1})")
  else()
    set(owner "tarrow_core (src/ outside utils)")
  endif()
  file(WRITE "${TARROW_LAYERS_DIR}/refused/${header}"
       "#error \"${header} belongs to ${owner}, which this library does not link (the layers: README.md, Layout; cmake/Layers.cmake)\"\n")
endforeach()

# ThreadSanitizer for the tool's code, in every library of it and whatever links them.
function(tarrow_thread_sanitized target)
  if(TARROW_SANITIZER STREQUAL "thread")
    target_compile_options(${target} PUBLIC -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PUBLIC -fsanitize=thread)
  endif()
endfunction()

# tarrow_utils_layer(NAME [LINKS target...]): src/utils/NAME as the library tarrow_utils_NAME.
function(tarrow_utils_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LINKS")
  set(target tarrow_utils_${name})
  file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/utils/${name}/*.cpp")
  add_library(${target} STATIC ${sources})
  set(root "${TARROW_LAYERS_DIR}/${name}")
  file(MAKE_DIRECTORY "${root}/utils")
  file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/utils/${name}" "${root}/utils/${name}" SYMBOLIC)
  target_include_directories(${target} PUBLIC "${root}")
  target_compile_options(${target} PRIVATE ${TARROW_WARNINGS}
                         "-idirafter${TARROW_LAYERS_DIR}/refused")
  target_link_libraries(${target} PUBLIC ${arg_LINKS})
  tarrow_thread_sanitized(${target})
endfunction()

# Errors and results, descriptors, the environment's copy, text, the signal clean-up, the
# context: what every other folder builds on.
tarrow_utils_layer(base LINKS Threads::Threads PkgConfig::UTF8PROC)
tarrow_utils_layer(json LINKS tarrow_utils_base nlohmann_json::nlohmann_json)
tarrow_utils_layer(decode LINKS tarrow_utils_base ZLIB::ZLIB PkgConfig::BROTLI)
tarrow_utils_layer(process LINKS tarrow_utils_base)
tarrow_utils_layer(fs LINKS tarrow_utils_base)
tarrow_utils_layer(term LINKS tarrow_utils_base)
set(TARROW_UTILS_LAYERS tarrow_utils_base tarrow_utils_json tarrow_utils_decode
    tarrow_utils_process tarrow_utils_fs tarrow_utils_term)
