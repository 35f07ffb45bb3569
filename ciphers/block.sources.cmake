# Methods 2, 3 and 6: key derivation, block functions and sealed chunks.
target_sources(tarnwick_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/BlockCiphers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PiTables.cpp)
