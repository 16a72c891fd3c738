# Shared compile settings for every Brisvane target.

function(brisvane_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
    if(BRISVANE_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# Engine layers also warn on silent narrowing: sizes and offsets are where it bites.
function(brisvane_engine_warnings target)
    brisvane_warnings(${target})
    target_compile_options(${target} PRIVATE -Wconversion -Wsign-conversion)
endfunction()

if(BRISVANE_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(BRISVANE_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT BRISVANE_SANITIZE STREQUAL "")
    message(FATAL_ERROR "Unknown BRISVANE_SANITIZE value: ${BRISVANE_SANITIZE}")
endif()

# brisvane_library(NAME dir [ENGINE] [DEPS ...]): one static library per layer from the
# sources in its folder.
function(brisvane_library name)
    cmake_parse_arguments(ARG "ENGINE" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT sources)
        # Headers only so far.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
        return()
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    if(ARG_ENGINE)
        brisvane_engine_warnings(${name})
    else()
        brisvane_warnings(${name})
    endif()
endfunction()

# brisvane_test(NAME [DEPS ...]): one test program from the sources in the current folder.
function(brisvane_test name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} brisvane_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    brisvane_warnings(${name})
    include(GoogleTest)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TZ=Europe/Berlin")
endfunction()
