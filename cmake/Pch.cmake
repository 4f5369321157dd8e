# Precompiled headers, shared: most targets have one or two sources, so a header precompiled
# for each would cost more than it saves. Two small targets each precompile one header of
# cmake/pch/, and every other target reuses the one that fits what it links.
#
# GCC takes a precompiled header only where the command line defines every macro it was made
# with, and nothing more that the header tests; else it quietly parses the plain header
# (-Winvalid-pch, which CMake adds, makes that a warning). Qt's widget headers test no *_LIB
# macro, so the tiers are Qt Core and Qt Widgets, each holding only headers of libraries that
# every target of its tier links. QtTest stays out: its headers test QT_GUI_LIB, QT_WIDGETS_LIB
# and QT_NETWORK_LIB, which vary between the tests, and precompiling it saved nothing measurable.
option(MOVRA_PCH "Precompile the headers most sources include (cmake/pch/)" ON)

# movra_pch_links(<target> <out>): every target that <target> takes usage requirements from,
# itself included; link-only entries and generator expressions pass no macros here.
function(movra_pch_links target out)
    set(seen ${target})
    set(queue ${target})
    while(queue)
        list(POP_FRONT queue t)
        get_target_property(type ${t} TYPE)
        set(deps "")
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(imported ${t} IMPORTED)
            if(NOT imported)
                get_target_property(deps ${t} LINK_LIBRARIES)
            endif()
        endif()
        get_target_property(interface ${t} INTERFACE_LINK_LIBRARIES)
        foreach(dep IN LISTS deps interface)
            if(dep MATCHES "\\$<" OR NOT TARGET ${dep})
                continue()
            endif()
            get_target_property(aliased ${dep} ALIASED_TARGET)
            if(aliased)
                set(dep ${aliased})
            endif()
            if(NOT dep IN_LIST seen)
                list(APPEND seen ${dep})
                list(APPEND queue ${dep})
            endif()
        endforeach()
    endwhile()
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

# movra_pch_skip_empty_moc(<target>): AUTOMOC's mocs_compilation.cpp holds the moc code of
# the target's headers only (a source's own comes with its #include "x.moc"), so it is empty
# for most tests; loading a precompiled header there would be the only work. The headers
# AUTOMOC reads are the target's own and those named like one of its sources.
function(movra_pch_skip_empty_moc target)
    get_target_property(automoc ${target} AUTOMOC)
    if(NOT automoc)
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(headers "")
    foreach(src IN LISTS sources)
        if(src MATCHES "\\$<")
            continue()
        endif()
        get_filename_component(path ${src} ABSOLUTE BASE_DIR ${source_dir})
        if(path MATCHES "\\.(h|hpp|hxx)$")
            list(APPEND headers ${path})
        elseif(path MATCHES "\\.(cpp|cxx|cc)$")
            string(REGEX REPLACE "\\.[a-z]+$" ".h" sibling ${path})
            list(APPEND headers ${sibling})
        endif()
    endforeach()
    foreach(header IN LISTS headers)
        if(EXISTS ${header})
            file(STRINGS ${header} moc_macros REGEX "Q_(OBJECT|GADGET|NAMESPACE)")
            if(moc_macros)
                return()
            endif()
        endif()
    endforeach()
    get_target_property(autogen_dir ${target} AUTOGEN_BUILD_DIR)
    if(NOT autogen_dir)
        get_target_property(binary_dir ${target} BINARY_DIR)
        set(autogen_dir ${binary_dir}/${target}_autogen)
    endif()
    set_source_files_properties(${autogen_dir}/mocs_compilation.cpp TARGET_DIRECTORY ${target}
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

function(movra_pch_tier name header)
    add_library(${name} OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch/anchor.cpp)
    target_link_libraries(${name} PRIVATE ${ARGN})
    set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
    target_precompile_headers(${name} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch/${header})
endfunction()

# movra_precompile_headers(): called once, after every target is defined.
function(movra_precompile_headers)
    if(NOT MOVRA_PCH)
        return()
    endif()
    movra_pch_tier(movra_pch_core core.h Qt5::Core nlohmann_json::nlohmann_json)
    movra_pch_tier(movra_pch_widgets widgets.h Qt5::Widgets nlohmann_json::nlohmann_json)

    movra_compiled_targets(targets)
    foreach(t IN LISTS targets)
        if(t MATCHES "^movra_pch_")
            continue()
        endif()
        movra_pch_links(${t} links)
        # The project's own code only: movra_core brings Qt Core and the JSON library.
        if(NOT movra_core IN_LIST links)
            continue()
        endif()
        if(Qt5::Widgets IN_LIST links)
            set(tier widgets)
        else()
            set(tier core)
        endif()
        set_property(TARGET ${t} PROPERTY PRECOMPILE_HEADERS_REUSE_FROM movra_pch_${tier})
        add_dependencies(${t} movra_pch_${tier})
        movra_pch_skip_empty_moc(${t})
    endforeach()
endfunction()
