# kv_add_folders(<glob>): add_subdirectory() every folder matching the glob that
# holds a CMakeLists.txt and whose name is not in KV_SKIP_MODULES.
function(kv_add_folders pattern)
  file(GLOB dirs LIST_DIRECTORIES true "${pattern}")
  list(SORT dirs)
  foreach(dir IN LISTS dirs)
    get_filename_component(name "${dir}" NAME)
    if(IS_DIRECTORY "${dir}" AND EXISTS "${dir}/CMakeLists.txt" AND NOT name IN_LIST KV_SKIP_MODULES)
      add_subdirectory("${dir}")
    endif()
  endforeach()
endfunction()
