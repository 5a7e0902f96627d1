# The engine's JACK tests and the MIDI input's server-loss test once more, on
# PipeWire, and the desk itself at 48000 and 96000 Hz (support/pipewire-desk.sh).
# The programs run under pw-jack (PipeWire's libjack for that process only;
# the system's libjack stays JACK2) against the private daemon "pipewire-0"
# that scripts/test.sh starts in PIPEWIRE_RUNTIME_DIR, and daemons of the
# tests' own in the same dir. KESTRUNE_TEST_JACK tells the
# tests which server they face. Without that runtime dir they skip.
find_program(KESTRUNE_PW_JACK pw-jack)
if(KESTRUNE_PW_JACK)
  add_test(NAME PipeWire.JackEngine
           COMMAND ${KESTRUNE_PW_JACK} $<TARGET_FILE:test_audio> "--gtest_filter=JackEngine.*:*/JackEngineRate.*")
  add_test(NAME PipeWire.JackMidiInput
           COMMAND ${KESTRUNE_PW_JACK} $<TARGET_FILE:test_platform> "--gtest_filter=JackMidiInput.ServerLoss*")
  set_tests_properties(PipeWire.JackEngine PipeWire.JackMidiInput PROPERTIES
    TIMEOUT 300
    ENVIRONMENT "KESTRUNE_TEST_JACK=pipewire;KESTRUNE_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output;\
KESTRUNE_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    # The JACK2 server's name means nothing to PipeWire; the default daemon is "pipewire-0".
    ENVIRONMENT_MODIFICATION "JACK_DEFAULT_SERVER=unset:;PIPEWIRE_REMOTE=unset:"
    SKIP_REGULAR_EXPRESSION "no private PipeWire runtime dir")
  # The whole program under pw-jack on a daemon of its own at each rate.
  foreach(rate 48000 96000)
    add_test(NAME PipeWire.Desk${rate}
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/support/pipewire-desk.sh $<TARGET_FILE:kestrune> ${rate})
    set_tests_properties(PipeWire.Desk${rate} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  endforeach()
endif()
