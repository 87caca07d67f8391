# One library per top-level area. Sources are picked up from the area's folder (tests/ and testing/ excluded), so
# adding a module is adding its .h/.cpp pair; a sub-folder with its own CMakeLists.txt is left to it. An area's testing/ folder is a library of its own that only tests and
# benchmarks link, so no fake reaches the product.

function(halvet_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
    if(HALVET_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

function(halvet_sources out dir)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.h" "${dir}/*.proto")
    list(FILTER found EXCLUDE REGEX "${dir}/tests/")
    list(FILTER found EXCLUDE REGEX "${dir}/testing/")
    # A sub-folder with its own CMakeLists.txt is a program of its own (the diarizer sidecars), not library code.
    file(GLOB_RECURSE own_lists CONFIGURE_DEPENDS "${dir}/*/CMakeLists.txt")
    foreach(own_list ${own_lists})
        get_filename_component(own_dir "${own_list}" DIRECTORY)
        list(FILTER found EXCLUDE REGEX "^${own_dir}/")
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# halvet_library(NAME dir DEPS ... [PRIVATE_DEPS ...] [PCH ...]): DEPS are what the library's headers expose to its
# users; PRIVATE_DEPS are used only inside its sources (users still link them, but neither see their headers nor
# their compile definitions).
function(halvet_library name)
    cmake_parse_arguments(ARG "" "DIR" "DEPS;PRIVATE_DEPS;PCH" ${ARGN})
    halvet_sources(sources "${ARG_DIR}")
    set(protos ${sources})
    list(FILTER protos INCLUDE REGEX "\\.proto$")
    list(FILTER sources EXCLUDE REGEX "\\.proto$")
    set(compiled ${sources})
    list(FILTER compiled INCLUDE REGEX "\\.cpp$")
    if(NOT compiled AND NOT protos)
        # An area with no modules yet still takes part in the link graph.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}")
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
        return()
    endif()
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_BINARY_DIR}")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    if(protos)
        protobuf_generate(TARGET ${name} LANGUAGE cpp PROTOS ${protos} IMPORT_DIRS "${ARG_DIR}"
            PROTOC_OUT_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    endif()
    halvet_warnings(${name})
    if(ARG_PCH)
        target_precompile_headers(${name} PRIVATE ${ARG_PCH})
    endif()
endfunction()

# halvet_test(NAME dir LABELS ... DEPS ... [PCH ...] [CUSTOM_MAIN] [SERIAL]): one GoogleTest executable for an area's
# tests/ folder. CUSTOM_MAIN: the folder has its own main() (for example to create the Qt application object).
# SERIAL: its cases run alone, never beside another test.
function(halvet_test name)
    cmake_parse_arguments(ARG "CUSTOM_MAIN;SERIAL" "DIR" "DEPS;LABELS;PCH;SOUND_SERVER_SUITES;ALONE_SUITES" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${ARG_DIR}/*.cpp" "${ARG_DIR}/*.h")
    if(NOT sources)
        return()
    endif()
    add_executable(${name} ${sources})
    if(ARG_CUSTOM_MAIN)
        target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest)
    else()
        target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
    endif()
    target_compile_definitions(${name} PRIVATE
        HALVET_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        HALVET_FIXTURE_DIR="${ARG_DIR}/fixtures"
        HALVET_BINARY_DIR="${PROJECT_BINARY_DIR}")
    halvet_warnings(${name})
    if(ARG_PCH)
        target_precompile_headers(${name} PRIVATE ${ARG_PCH})
    endif()
    set(serial OFF)
    if(ARG_SERIAL)
        set(serial ON)
    endif()
    if(NOT ARG_SOUND_SERVER_SUITES AND NOT ARG_ALONE_SUITES)
        gtest_discover_tests(${name}
            DISCOVERY_MODE PRE_TEST
            PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen" RUN_SERIAL ${serial})
        return()
    endif()
    # Suites that play into or capture from the shared test sound server take turns: system capture hears every
    # other program's stream, so one test's tone would mix into another's capture. Suites that time a real stream
    # end to end run alone, with the machine to themselves.
    set(grouped ${ARG_SOUND_SERVER_SUITES} ${ARG_ALONE_SUITES})
    list(TRANSFORM grouped APPEND ".*")
    list(JOIN grouped ":" grouped_filter)
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST TEST_FILTER "-${grouped_filter}" TEST_LIST ${name}_OTHER_TESTS
        PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen" RUN_SERIAL ${serial})
    if(ARG_SOUND_SERVER_SUITES)
        list(TRANSFORM ARG_SOUND_SERVER_SUITES APPEND ".*")
        list(JOIN ARG_SOUND_SERVER_SUITES ":" sound_filter)
        gtest_discover_tests(${name}
            DISCOVERY_MODE PRE_TEST TEST_FILTER "${sound_filter}" TEST_LIST ${name}_SOUND_TESTS
            PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen" RUN_SERIAL ${serial}
                       RESOURCE_LOCK sound-server)
    endif()
    if(ARG_ALONE_SUITES)
        list(TRANSFORM ARG_ALONE_SUITES APPEND ".*")
        list(JOIN ARG_ALONE_SUITES ":" alone_filter)
        # Labelled "realtime": `make test` runs them first, on a sound server no other test has touched yet, and
        # gives each up to three tries, since a stream the server delivers late on a busy machine fails them without
        # any fault of ours.
        gtest_discover_tests(${name}
            DISCOVERY_MODE PRE_TEST TEST_FILTER "${alone_filter}" TEST_LIST ${name}_ALONE_TESTS
            PROPERTIES LABELS realtime ENVIRONMENT "QT_QPA_PLATFORM=offscreen" RUN_SERIAL ON)
    endif()
endfunction()

# halvet_sidecar(NAME ...sources): a program that lives beside halvet-app (the build writes it into the same folder,
# in every configuration, headless included), linking only what it names after LIBS.
function(halvet_sidecar name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${HALVET_SIDECAR_DIR}")
    halvet_warnings(${name})
endfunction()
