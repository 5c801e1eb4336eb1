# Include folders per target. Every #include of the project is spelled from the repository root
# ("platform/db/dataset.h"), yet no target has the root on its include path: each library gets a
# folder of its own in the build tree, build/include/<target>/, holding links to its public headers
# at their root-relative paths, and that folder is the only include path it passes on to whoever
# links it. Its private headers (*_p.h) go to build/include-private/<target>/, seen by the target
# alone and by a test target that asks for them (qantor_test's PRIVATE_HEADERS_OF, or the target
# property QANTOR_PRIVATE_HEADERS_OF naming the libraries). A program's headers are all private to it. So a file that includes a header of a library its target does not
# link, directly or through a PUBLIC dependency, fails to compile: "No such file or directory".
#
# A target's headers are the .h files among its sources, and the X.h beside each X.cpp it compiles;
# a header no target compiles or lists is seen by nobody. The folders are made afresh at every
# configure, from the targets as they stand at the end of the top-level CMakeLists.txt, so a header
# or a target added anywhere is picked up without a line here.

set(QANTOR_PUBLIC_HEADERS_ROOT ${CMAKE_BINARY_DIR}/include)
set(QANTOR_PRIVATE_HEADERS_ROOT ${CMAKE_BINARY_DIR}/include-private)

# The headers of <target> at their paths from the repository root: public ones in <public>, the
# private ones (*_p.h, or every header of a program) in <private>.
function(_qantor_headers_of target public private)
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(type ${target} TYPE)
  get_target_property(sources ${target} SOURCES)
  set(pub "")
  set(priv "")
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(h|cpp)$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE header)
    if(header MATCHES "\\.cpp$")
      string(REGEX REPLACE "\\.cpp$" ".h" header ${header})
      if(NOT EXISTS ${header})
        continue()
      endif()
    endif()
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${header} NORMALIZE inside)
    if(NOT inside)
      continue()
    endif()
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${header})
    if(type STREQUAL "EXECUTABLE" OR relative MATCHES "_p\\.h$")
      list(APPEND priv ${relative})
    else()
      list(APPEND pub ${relative})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES pub)
  list(REMOVE_DUPLICATES priv)
  set(${public} ${pub} PARENT_SCOPE)
  set(${private} ${priv} PARENT_SCOPE)
endfunction()

function(_qantor_link_headers folder)
  foreach(relative IN LISTS ARGN)
    cmake_path(GET relative PARENT_PATH parent)
    file(MAKE_DIRECTORY ${folder}/${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${relative} ${folder}/${relative} SYMBOLIC)
  endforeach()
endfunction()

function(_qantor_include_folders_of target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$")
    return()
  endif()
  set(scope PUBLIC)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  endif()
  _qantor_headers_of(${target} public private)
  set(public_folder ${QANTOR_PUBLIC_HEADERS_ROOT}/${target})
  set(private_folder ${QANTOR_PRIVATE_HEADERS_ROOT}/${target})
  if(public)
    _qantor_link_headers(${public_folder} ${public})
    target_include_directories(${target} ${scope} ${public_folder})
  endif()
  if(private)
    _qantor_link_headers(${private_folder} ${private})
    target_include_directories(${target} PRIVATE ${private_folder})
  endif()
  get_target_property(tested ${target} QANTOR_PRIVATE_HEADERS_OF)
  if(NOT tested)
    return()
  endif()
  foreach(library IN LISTS tested)
    if(NOT TARGET ${library})
      message(FATAL_ERROR "${target} asks for the private headers of ${library}, which is no target")
    endif()
    target_include_directories(${target} PRIVATE ${QANTOR_PRIVATE_HEADERS_ROOT}/${library})
  endforeach()
endfunction()

function(_qantor_include_folders_in directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    _qantor_include_folders_of(${target})
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    _qantor_include_folders_in(${subdirectory})
  endforeach()
endfunction()

# Called once, at the end of the top-level CMakeLists.txt, when every target exists.
function(qantor_include_folders)
  file(REMOVE_RECURSE ${QANTOR_PUBLIC_HEADERS_ROOT} ${QANTOR_PRIVATE_HEADERS_ROOT})
  _qantor_include_folders_in(${PROJECT_SOURCE_DIR})
endfunction()
