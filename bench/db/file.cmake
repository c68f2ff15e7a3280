# The database file against SQLite (Debian's libsqlite3-dev, bench only).
find_package(SQLite3 REQUIRED)
ostravue_add_bench(db_file_bench ${CMAKE_CURRENT_LIST_DIR}/dbfile_bench.cpp)
target_link_libraries(db_file_bench PRIVATE SQLite::SQLite3)
