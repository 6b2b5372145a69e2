# Checks of the build itself and of the built program, as CTest entries under one label.

function(_halvoren_smoke name args expect)
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:halvoren> "-DARGS=${args}" "-DEXPECT=${expect}"
                   -P ${PROJECT_SOURCE_DIR}/cmake/RunSmoke.cmake)
  set_tests_properties(${name} PROPERTIES LABELS ${_halvoren_checks_label} ENVIRONMENT "${ARGN}")
endfunction()

function(halvoren_add_build_checks label)
  set(_halvoren_checks_label ${label})
  set(check ${PROJECT_SOURCE_DIR}/cmake/CheckLayerIncludes.cmake)
  add_test(NAME layering_no_backend_includes COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -P ${check})

  # The check itself, on a small tree: both offenders named, the contract include left alone.
  set(fixture ${CMAKE_CURRENT_BINARY_DIR}/layering_fixture)
  file(REMOVE_RECURSE ${fixture})
  file(WRITE ${fixture}/src/services/session/fine.cpp "#include \"platform/input_injector.h\"\n#include <QString>\n")
  file(WRITE ${fixture}/src/ui/features/home/panel.cpp "#include <QWidget>\n  #  include <X11/Xlib.h>\n")
  file(WRITE ${fixture}/src/ui/app/frames.h "#pragma once\n#include \"rtc/gst/gst_ref.h\"\n")
  add_test(NAME layering_check_names_offenders COMMAND ${CMAKE_COMMAND} -DROOT=${fixture} -P ${check})
  set_tests_properties(layering_check_names_offenders PROPERTIES
    PASS_REGULAR_EXPRESSION "src/ui/app/frames.h: #include \"rtc/gst/gst_ref.h\"[ \n]+src/ui/features/home/panel.cpp: #  include <X11/Xlib.h>"
    FAIL_REGULAR_EXPRESSION "fine\\.cpp")
  set_tests_properties(layering_no_backend_includes layering_check_names_offenders PROPERTIES LABELS ${label})

  # The native runner starts and answers without a display, a keyring or a cloud.
  if(TARGET halvoren)
    string(REGEX REPLACE "^http" "ws" default_ws "${HALVOREN_API_BASE}")
    _halvoren_smoke(halvoren_version "--version" "${PROJECT_VERSION}")
    # An empty override leaves the built-in default in place.
    _halvoren_smoke(halvoren_print_config_default "--print-config"
                    "apiBase=${HALVOREN_API_BASE}|wsBase=${default_ws}|version=${PROJECT_VERSION}"
                    "HALVOREN_API_BASE=")
    _halvoren_smoke(halvoren_print_config_override "--print-config"
                    "apiBase=https://cloud.example.test:8443|wsBase=wss://cloud.example.test:8443|version=${PROJECT_VERSION}"
                    "HALVOREN_API_BASE=https://cloud.example.test:8443")
  endif()
endfunction()
