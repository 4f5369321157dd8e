# The files that ship beside the program (fonts with their licence, images), and the tool
# that draws the images.
set(MOVRA_RESOURCE_DIR ${CMAKE_SOURCE_DIR}/resources)

# movra_copy_resources(<target>): copies the resources next to the target's binary at build
# time, so resource_path() finds them when the target runs from the build tree.
function(movra_copy_resources target)
    file(GLOB fonts CONFIGURE_DEPENDS RELATIVE ${MOVRA_RESOURCE_DIR} ${MOVRA_RESOURCE_DIR}/Fonts/*)
    set(files ${fonts} combo-chevron.svg spin-up.svg spin-down.svg spin-up-off.svg spin-down-off.svg
        favicon.ico Sarvik_FA.webp)

    if(CMAKE_CONFIGURATION_TYPES)
        # Multi-config generators put binaries in per-configuration folders.
        foreach(file ${files})
            add_custom_command(TARGET ${target} POST_BUILD
                COMMAND ${CMAKE_COMMAND} -E copy_if_different ${MOVRA_RESOURCE_DIR}/${file} $<TARGET_FILE_DIR:${target}>/${file}
                VERBATIM)
        endforeach()
        if(MOVRA_QTBASE_FA_QM)
            add_custom_command(TARGET ${target} POST_BUILD
                COMMAND ${CMAKE_COMMAND} -E copy_if_different ${MOVRA_QTBASE_FA_QM}
                    $<TARGET_FILE_DIR:${target}>/translations/qtbase_fa.qm
                VERBATIM)
        endif()
        return()
    endif()

    get_target_property(out ${target} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT out)
        get_target_property(out ${target} BINARY_DIR)
    endif()
    # One copy step per output folder, shared by every target built there, so parallel
    # builds never write the same file twice.
    string(MD5 key "${out}")
    set(copy_target movra_resources_${key})
    if(NOT TARGET ${copy_target})
        set(outputs)
        foreach(file ${files})
            add_custom_command(OUTPUT ${out}/${file}
                COMMAND ${CMAKE_COMMAND} -E copy ${MOVRA_RESOURCE_DIR}/${file} ${out}/${file}
                DEPENDS ${MOVRA_RESOURCE_DIR}/${file}
                VERBATIM)
            list(APPEND outputs ${out}/${file})
        endforeach()
        # Qt's Persian translation comes from the system (qttranslations5-l10n), not the tree.
        if(MOVRA_QTBASE_FA_QM)
            add_custom_command(OUTPUT ${out}/translations/qtbase_fa.qm
                COMMAND ${CMAKE_COMMAND} -E copy ${MOVRA_QTBASE_FA_QM} ${out}/translations/qtbase_fa.qm
                DEPENDS ${MOVRA_QTBASE_FA_QM}
                VERBATIM)
            list(APPEND outputs ${out}/translations/qtbase_fa.qm)
        endif()
        add_custom_target(${copy_target} DEPENDS ${outputs})
    endif()
    add_dependencies(${target} ${copy_target})
endfunction()

# Redraws combo-chevron.svg, the spin-*.svg arrows, favicon.ico and Sarvik_FA.webp in the
# source tree:
#   cmake --build <build dir> --target regenerate-resource-images
add_executable(movra-resource-images EXCLUDE_FROM_ALL ${MOVRA_RESOURCE_DIR}/generator/make_images.cpp)
target_link_libraries(movra-resource-images PRIVATE Qt5::Gui)
add_custom_target(regenerate-resource-images
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:movra-resource-images> ${MOVRA_RESOURCE_DIR}
    DEPENDS movra-resource-images
    VERBATIM)

# movra_windows_resources(<target>): the program's icon (favicon.ico), version information from
# the project version and its manifest (win/movra.manifest), compiled into the executable.
function(movra_windows_resources target)
    set(MOVRA_ICON ${MOVRA_RESOURCE_DIR}/favicon.ico)
    set(MOVRA_FILE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
    set(MOVRA_VERSION_COMMAS ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0)
    set(MOVRA_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest)
    configure_file(${CMAKE_SOURCE_DIR}/win/movra.manifest ${MOVRA_MANIFEST} @ONLY)
    configure_file(${CMAKE_SOURCE_DIR}/win/movra.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    # windres does not see that the icon or the manifest changed.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}.rc PROPERTIES
        OBJECT_DEPENDS "${MOVRA_ICON};${MOVRA_MANIFEST}")
endfunction()
