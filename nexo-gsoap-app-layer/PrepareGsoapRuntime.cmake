# cmake -P PrepareGsoapRuntime.cmake -DARCHIVE=<libgsoap++.a> -DOUTPUT=<archive> -DWORK=<dir> -DAR=<ar> -DOBJCOPY=<objcopy>
#
# Debian's libgsoap++.a is built for position-independent executables: its only
# reference that a shared library cannot resolve is a PC-relative one to
# std::nothrow in libstdc++. The copy made here points that reference at
# quorvel_gsoap_nothrow, an equal tag object defined (hidden) in our codec, so
# the runtime links into executables and shared libraries alike and stays
# internal to them.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${AR} x ${ARCHIVE} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Cannot extract ${ARCHIVE}")
endif()
file(GLOB objects ${WORK}/*.o)
foreach(object IN LISTS objects)
  execute_process(COMMAND ${OBJCOPY} --redefine-sym _ZSt7nothrow=quorvel_gsoap_nothrow ${object} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Cannot rewrite ${object}")
  endif()
endforeach()
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${AR} rcs ${OUTPUT} ${objects} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Cannot create ${OUTPUT}")
endif()
