# End-to-end suites. Each starts its own X server, session bus and the fixture origin on the build's
# ZORVI_E2E_PORT, so those of one build never run at the same time.
zorvi_script_test(NAME e2e_main_window COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/main_window.py LABEL e2e TIMEOUT 300
  ENVIRONMENT ${ZORVI_E2E_ENVIRONMENT})
zorvi_script_test(NAME e2e_offline COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/offline.py LABEL e2e TIMEOUT 300
  ENVIRONMENT ${ZORVI_E2E_ENVIRONMENT})
zorvi_script_test(NAME e2e_identity COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/identity.py LABEL e2e TIMEOUT 300
  ENVIRONMENT ${ZORVI_E2E_ENVIRONMENT})
zorvi_script_test(NAME e2e_start_failures COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/start_failures.py LABEL e2e TIMEOUT 300
  ENVIRONMENT ${ZORVI_E2E_ENVIRONMENT})
zorvi_script_test(NAME e2e_links COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/links.py LABEL e2e TIMEOUT 300
  ENVIRONMENT ${ZORVI_E2E_ENVIRONMENT})
zorvi_script_test(NAME e2e_navigation COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/navigation.py LABEL e2e TIMEOUT 300
  ENVIRONMENT ${ZORVI_E2E_ENVIRONMENT})
zorvi_script_test(NAME e2e_downloads COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/downloads.py LABEL e2e TIMEOUT 300
  ENVIRONMENT ${ZORVI_E2E_ENVIRONMENT})
set_tests_properties(e2e_main_window e2e_offline e2e_identity e2e_start_failures e2e_links
  e2e_navigation e2e_downloads PROPERTIES RESOURCE_LOCK fixture_port)
zorvi_script_test(NAME e2e_second_launch COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/second_launch.py LABEL e2e TIMEOUT 300
  ENVIRONMENT ${ZORVI_E2E_ENVIRONMENT})
zorvi_script_test(NAME e2e_deep_links COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/deep_links.py LABEL e2e TIMEOUT 300
  ENVIRONMENT ${ZORVI_E2E_ENVIRONMENT})
# The installed desktop entry registered as the zorvi:// handler; it installs the build folder into
# its private home.
zorvi_script_test(NAME e2e_desktop_entry COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/desktop_entry.py LABEL e2e TIMEOUT 300
  ENVIRONMENT ${ZORVI_E2E_ENVIRONMENT} ZORVI_CMAKE=${CMAKE_COMMAND})
# The hand-over under pressure: crowds of launches, a killed first copy, hostile peers, and the
# activation token under metacity, which prevents focus stealing.
zorvi_script_test(NAME e2e_handover COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/handover.py LABEL e2e TIMEOUT 400
  ENVIRONMENT ${ZORVI_E2E_ENVIRONMENT})
set_tests_properties(e2e_second_launch e2e_deep_links e2e_desktop_entry e2e_handover PROPERTIES RESOURCE_LOCK fixture_port)
# The update suite makes the project's Debian package with CPack from this build.
zorvi_script_test(NAME e2e_updates COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/updates.py LABEL e2e TIMEOUT 600
  ENVIRONMENT ${ZORVI_E2E_ENVIRONMENT} ZORVI_CPACK=${CMAKE_CPACK_COMMAND})
set_tests_properties(e2e_updates PROPERTIES RESOURCE_LOCK fixture_port)
zorvi_script_test(NAME e2e_window_state COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/window_state.py LABEL e2e TIMEOUT 300
  ENVIRONMENT ${ZORVI_E2E_ENVIRONMENT})
set_tests_properties(e2e_window_state PROPERTIES RESOURCE_LOCK fixture_port)
zorvi_script_test(NAME e2e_page_bridge COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/page_bridge.py LABEL e2e TIMEOUT 400
  ENVIRONMENT ${ZORVI_E2E_ENVIRONMENT})
set_tests_properties(e2e_page_bridge PROPERTIES RESOURCE_LOCK fixture_port)
