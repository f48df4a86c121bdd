# Compiler and linker settings that every target shares.

set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# Every engine must give the evaluator's bits, so nothing may fuse or reorder arithmetic. Never add
# -mfma or -march=native: g++ then fuses complex products whatever -ffp-contract says.
add_compile_options(-ffp-contract=off -fno-math-errno)

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
# A switch over one of our enumerations names every case, so that a new case is thought about
# wherever one is chosen.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wswitch-enum>)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # The optimiser of g++ 12 reports these falsely inside std::string, std::variant and std::optional.
  add_compile_options(-Wno-restrict -Wno-maybe-uninitialized -Wno-array-bounds
                      -Wno-stringop-overflow -Wno-stringop-overread -Wno-free-nonheap-object)
endif()
if(SORVEL_WERROR)
  add_compile_options(-Werror)
endif()

if(SORVEL_SANITIZERS)
  add_compile_options(-fsanitize=${SORVEL_SANITIZERS} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${SORVEL_SANITIZERS})
endif()

find_program(CCACHE ccache)
if(CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE})
endif()

find_program(MOLD mold)
if(MOLD)
  add_link_options(-fuse-ld=mold)
  # mold reads an archive's members itself, so a list of their paths is all that it needs.
  set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcST <TARGET> <OBJECTS>")
  set(CMAKE_CXX_ARCHIVE_FINISH "")
endif()
add_link_options(LINKER:--as-needed)
