# cmake -DEXE= -DGEO_DIR= -DOUT_DIR= -DZIP= -DHEADER= -P make_corepack_windows.cmake
# The Windows pack is made with CMake's own archiver: the cross build has no zip maker that
# runs on the build machine. Its archiver records the files' access times too, so the digest
# is read back from the pack made, and the client pins exactly that pack.
set(stage "${OUT_DIR}/stage-win")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}")
file(COPY_FILE "${EXE}" "${stage}/xray.exe")
file(WRITE "${stage}/wintun.dll" "stand-in: the development core makes no adapter\n")
foreach(name geoip.dat geosite.dat)
  file(COPY_FILE "${GEO_DIR}/${name}" "${stage}/${name}")
endforeach()
file(REMOVE "${ZIP}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E tar cf "${ZIP}" --format=zip "--mtime=2026-01-01 00:00:00 UTC"
          xray.exe wintun.dll geoip.dat geosite.dat
  WORKING_DIRECTORY "${stage}"
  RESULT_VARIABLE result)
include("${CMAKE_CURRENT_LIST_DIR}/make_corepack_finish.cmake")
