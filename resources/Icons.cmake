# The program's icon as PNG renditions drawn from the scalable drawing at build time: the
# window's icon carries them all, and the package installs them, so that nothing needs an
# SVG plugin when the program runs.
find_program(RSVG_CONVERT_EXE rsvg-convert REQUIRED)
set(BROVENA_ICON_SIZES 16 32 48 64 128 256)
set(BROVENA_ICON_DIR ${CMAKE_CURRENT_BINARY_DIR}/icons)
set(BROVENA_ICON_FILES)
foreach(size IN LISTS BROVENA_ICON_SIZES)
    set(png ${BROVENA_ICON_DIR}/brovena-${size}.png)
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${BROVENA_ICON_DIR}
        COMMAND ${RSVG_CONVERT_EXE} --width=${size} --height=${size} --format=png
            --output=${png} ${CMAKE_CURRENT_SOURCE_DIR}/resources/brovena.svg
        DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/resources/brovena.svg
        COMMENT "Drawing the ${size} x ${size} icon" VERBATIM)
    list(APPEND BROVENA_ICON_FILES ${png})
endforeach()
qt_add_resources(brovena_window brovena_icons PREFIX /icons BASE ${BROVENA_ICON_DIR}
    FILES ${BROVENA_ICON_FILES})
