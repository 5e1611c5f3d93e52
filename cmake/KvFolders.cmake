# kv_add_folders(<glob>): add_subdirectory() every folder matching the glob that
# holds a CMakeLists.txt (fixture and helper folders have none).
function(kv_add_folders pattern)
  file(GLOB dirs LIST_DIRECTORIES true "${pattern}")
  list(SORT dirs)
  foreach(dir IN LISTS dirs)
    if(IS_DIRECTORY "${dir}" AND EXISTS "${dir}/CMakeLists.txt")
      add_subdirectory("${dir}")
    endif()
  endforeach()
endfunction()
