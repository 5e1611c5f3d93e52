# cmake -DEXE= -DMAKE_PACK= -DGEO_DIR= -DOUT_DIR= -DZIP= -DHEADER= -P make_corepack.cmake
set(stage "${OUT_DIR}/stage")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}")
file(COPY_FILE "${EXE}" "${stage}/xray")
file(CHMOD "${stage}/xray" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
foreach(name geoip.dat geosite.dat)
  file(COPY_FILE "${GEO_DIR}/${name}" "${stage}/${name}")
  file(CHMOD "${stage}/${name}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
file(REMOVE "${ZIP}")
execute_process(
  COMMAND "${MAKE_PACK}" "${ZIP}" "xray=${stage}/xray:755" "geoip.dat=${stage}/geoip.dat:644"
          "geosite.dat=${stage}/geosite.dat:644"
  WORKING_DIRECTORY "${stage}"
  RESULT_VARIABLE result)
include("${CMAKE_CURRENT_LIST_DIR}/make_corepack_finish.cmake")
