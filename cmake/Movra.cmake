# movra_include_root(<name> <folder>...): the build tree's include/<name>, in which each source
# <folder> (a path from the source root) stands as a link under its own path. Code includes from
# the root ("core/json_io.h"); a target that has only its own root and its dependencies' finds no
# other folder, so an include that runs up the layers, or sideways, fails to compile. Sets
# MOVRA_INCLUDE_ROOT in the caller.
function(movra_include_root name)
    set(root ${CMAKE_BINARY_DIR}/include/${name})
    foreach(folder ${ARGN})
        set(link ${root}/${folder})
        get_filename_component(parent ${link} DIRECTORY)
        file(MAKE_DIRECTORY ${parent})
        if(NOT IS_SYMLINK ${link})
            file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${link} SYMBOLIC)
        endif()
    endforeach()
    set(MOVRA_INCLUDE_ROOT ${root} PARENT_SCOPE)
endfunction()

# movra_library(<target> [DEPS ...] [EXCLUDE file ...]): a static library from every source of the
# calling folder, so adding a file never touches shared build files. Its users see its own folder
# and those of its DEPS, nothing else of the source tree.
function(movra_library target)
    cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    foreach(name ${ARG_EXCLUDE})
        list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${name})
    endforeach()
    add_library(${target} STATIC ${sources})
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    movra_include_root(${target} ${folder})
    target_include_directories(${target} PUBLIC ${MOVRA_INCLUDE_ROOT})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# movra_qtest(<name> SOURCES ... LIBS ...): one QtTest executable registered in CTest.
# Every test runs offscreen with its own data folder set up by the test itself.
function(movra_qtest name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE Qt5::Test ${ARG_LIBS})
    target_compile_definitions(${name} PRIVATE MOVRA_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}/tests")
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 600)
    endif()
    if(MOVRA_SANITIZE)
        # Instrumented code runs a few times slower; the limits guard against hangs, not speed.
        math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 4")
    endif()
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# movra_compiled_targets(<out>): every target of the project that compiles sources.
function(movra_compiled_targets out)
    set(found "")
    set(dirs ${CMAKE_SOURCE_DIR})
    while(dirs)
        list(POP_FRONT dirs dir)
        get_property(sub DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
        list(APPEND dirs ${sub})
        get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
        foreach(t IN LISTS targets)
            get_target_property(type ${t} TYPE)
            if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
                list(APPEND found ${t})
            endif()
        endforeach()
    endwhile()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# movra_quiet_generated_code(): called once, after every target is defined. moc's code casts
# each signal to its own type, which -Wuseless-cast reports; the target's moc sources (and a
# source that declares signals and includes its own "x.moc") are spared that one warning.
function(movra_quiet_generated_code)
    if(NOT MOVRA_STRICT_WARNINGS OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        return()
    endif()
    movra_compiled_targets(targets)
    foreach(t IN LISTS targets)
        get_target_property(automoc ${t} AUTOMOC)
        if(NOT automoc)
            continue()
        endif()
        get_target_property(binary_dir ${t} BINARY_DIR)
        get_target_property(source_dir ${t} SOURCE_DIR)
        set(quiet ${binary_dir}/${t}_autogen/mocs_compilation.cpp)
        get_target_property(sources ${t} SOURCES)
        foreach(src IN LISTS sources)
            get_filename_component(path ${src} ABSOLUTE BASE_DIR ${source_dir})
            if(path MATCHES "\\.cpp$" AND EXISTS ${path})
                file(STRINGS ${path} own_moc REGEX "#include \"[^\"]*\\.moc\"")
                file(STRINGS ${path} own_signals REGEX "^ *(signals|Q_SIGNALS) *:")
                if(own_moc AND own_signals)
                    list(APPEND quiet ${path})
                endif()
            endif()
        endforeach()
        set_source_files_properties(${quiet} TARGET_DIRECTORY ${t} PROPERTIES COMPILE_OPTIONS -Wno-useless-cast)
    endforeach()
endfunction()
