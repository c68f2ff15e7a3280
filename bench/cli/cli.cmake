# End-to-end benchmark of ostravue-cli's image verbs against command-line peers.
ostravue_add_bench(cli_bench ${CMAKE_CURRENT_LIST_DIR}/cli_bench.cpp)
target_compile_definitions(cli_bench PRIVATE
  OSTRAVUE_CLI="$<TARGET_FILE:ostravue-cli>"
  OSTRAVUE_BENCH_DATA="${CMAKE_BINARY_DIR}/bench-data/cli")
add_dependencies(cli_bench ostravue-cli)
