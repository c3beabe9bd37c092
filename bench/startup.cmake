# The start-up benchmark (run by scripts/bench through bench/startup.sh, never by the tests): the program
# over a page that answers its first command and closes, against a bare WebKitGTK window program over the
# same page.
vellora_asset_table(vellora_bench_page_assets "${CMAKE_SOURCE_DIR}/bench/startup_page" bench_page_assets)
vellora_program(vellora-bench-startup vellora_bench_page_assets bench_page_assets)

add_executable(startup_bare "${CMAKE_SOURCE_DIR}/bench/startup_bare.cpp")
target_link_libraries(startup_bare PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
# The bare window serves the same page files as the program's benchmark build.
target_compile_definitions(startup_bare PRIVATE VELLORA_BENCH_PAGE_DIR="${CMAKE_SOURCE_DIR}/bench/startup_page")
add_executable(startup_runner "${CMAKE_SOURCE_DIR}/bench/startup_runner.cpp")
set_target_properties(startup_bare startup_runner PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
# The breakdown's step marks (startup_runner --breakdown), preloaded into both programs; libc only.
add_library(startup_trace MODULE "${CMAKE_SOURCE_DIR}/bench/startup_trace.c")
target_link_libraries(startup_trace PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(startup_trace PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
add_dependencies(startup_runner startup_trace)

# The device identity benchmark (bench/identity.sh): load_device_identity over the real Secret Service.
if(TARGET vellora_test_support)
  add_executable(identity_bench "${CMAKE_SOURCE_DIR}/bench/identity_bench.cpp")
  target_link_libraries(identity_bench PRIVATE vellora_auth vellora_test_support PkgConfig::GIO)
  set_target_properties(identity_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()

# The first-frame benchmark (bench/first_frame.sh): the program's first frame of its page against a bare
# WebKitGTK window showing the same built page, read from the X server.
add_executable(first_frame_bare "${CMAKE_SOURCE_DIR}/bench/first_frame_bare.cpp")
target_link_libraries(first_frame_bare PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
add_executable(first_frame_runner "${CMAKE_SOURCE_DIR}/bench/first_frame_runner.cpp")
target_link_libraries(first_frame_runner PRIVATE X11)
set_target_properties(first_frame_bare first_frame_runner PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
