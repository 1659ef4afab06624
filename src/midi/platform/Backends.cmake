# The MIDI backends. Each is an option of its own with its own sources, on by default when its
# library is found; one switched on whose library is missing stops the configure. Only the
# backends switched on are compiled, and the default service lists them in the order of the
# calls below (the loopback device, always built, comes after them). A new backend is a folder
# of its own here and one sonvedra_backend() call; its tests, if they need its library,
# are named in that call too, and left out of a build without it.

set(SONVEDRA_BACKEND_SOURCES)
set(SONVEDRA_BACKEND_LIBRARIES)
set(SONVEDRA_BACKEND_DEFINITIONS)
set(SONVEDRA_BACKEND_INCLUDES "")
set(SONVEDRA_BACKEND_CALLS "")
set(SONVEDRA_BACKEND_TESTS_OFF) # patterns of test and fixture files not to build

# sonvedra_backend(NAME DOC FOUND found [DEFAULT on] [LIBRARIES targets...] HEADER header
#                  FACTORY call SOURCES files... [TESTS regexes...])
# Declares SONVEDRA_WITH_<NAME>, on by default when found (or as DEFAULT says); when it is on,
# compiles SOURCES (in this folder), links
# LIBRARIES, defines SONVEDRA_HAVE_<NAME> and adds FACTORY (a call returning a backend or a
# vector of them, declared in HEADER) to the default service. When it is off, the files of
# tests/ that match TESTS (full paths) are not built.
function(sonvedra_backend name doc)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "FOUND;DEFAULT;HEADER;FACTORY"
                        "LIBRARIES;SOURCES;TESTS")
  if(DEFINED arg_DEFAULT)
    set(default ${arg_DEFAULT})
  elseif(arg_FOUND)
    set(default ON)
  else()
    set(default OFF)
  endif()
  option(SONVEDRA_WITH_${name} "Build ${doc}" ${default})
  if(NOT SONVEDRA_WITH_${name})
    message(STATUS "MIDI backend ${name}: off")
    set(SONVEDRA_BACKEND_TESTS_OFF ${SONVEDRA_BACKEND_TESTS_OFF} ${arg_TESTS} PARENT_SCOPE)
    return()
  endif()
  if(NOT arg_FOUND)
    message(FATAL_ERROR "SONVEDRA_WITH_${name} is ON but ${doc} cannot be built: its library "
                        "was not found. Install its development package, or configure with "
                        "-DSONVEDRA_WITH_${name}=OFF.")
  endif()
  message(STATUS "MIDI backend ${name}: on")
  list(TRANSFORM arg_SOURCES PREPEND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/)
  set(SONVEDRA_BACKEND_SOURCES ${SONVEDRA_BACKEND_SOURCES} ${arg_SOURCES} PARENT_SCOPE)
  set(SONVEDRA_BACKEND_LIBRARIES ${SONVEDRA_BACKEND_LIBRARIES} ${arg_LIBRARIES} PARENT_SCOPE)
  set(SONVEDRA_BACKEND_DEFINITIONS ${SONVEDRA_BACKEND_DEFINITIONS} SONVEDRA_HAVE_${name}=1
      PARENT_SCOPE)
  set(SONVEDRA_BACKEND_INCLUDES "${SONVEDRA_BACKEND_INCLUDES}#include \"midi/platform/${arg_HEADER}\"\n"
      PARENT_SCOPE)
  set(SONVEDRA_BACKEND_CALLS
      "${SONVEDRA_BACKEND_CALLS}    compiled::Append(backends, ${arg_FACTORY});\n" PARENT_SCOPE)
endfunction()

# The ALSA sequencer, on libasound: the road of every USB interface and ALSA program on Linux.
pkg_check_modules(ALSA QUIET IMPORTED_TARGET alsa)
set(SONVEDRA_ALSA_POSSIBLE OFF)
if(ALSA_FOUND AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(SONVEDRA_ALSA_POSSIBLE ON)
endif()
sonvedra_backend(ALSA "the ALSA sequencer backend (libasound)"
  FOUND ${SONVEDRA_ALSA_POSSIBLE}
  LIBRARIES PkgConfig::ALSA
  HEADER alsa/AlsaBackend.h
  FACTORY "CreateAlsaBackend()"
  SOURCES alsa/AlsaBackend.cpp alsa/AlsaBackend.h alsa/AlsaEvents.cpp alsa/AlsaEvents.h
  # Its host tests, and the tests that need a sequencer (tests/alsa).
  TESTS "/Alsa[^/]*$" "/tests/alsa/")

# The ALSA sequencer through RtMidi: where the native backend is built, RtMidi is not needed for
# it and stays off unless asked for. RtMidi also carries Windows MM and CoreMIDI, and this option
# would serve them on those systems, but the build has only ever been made on Linux: what it
# produces is the ALSA service (RtMidi's JACK API is left to the JACK backend).
pkg_check_modules(RTMIDI QUIET IMPORTED_TARGET rtmidi)
set(SONVEDRA_RTMIDI_DEFAULT ${RTMIDI_FOUND})
if(SONVEDRA_WITH_ALSA)
  set(SONVEDRA_RTMIDI_DEFAULT OFF)
endif()
sonvedra_backend(RTMIDI "the RtMidi backend (ALSA sequencer; librtmidi)"
  FOUND ${RTMIDI_FOUND}
  DEFAULT ${SONVEDRA_RTMIDI_DEFAULT}
  LIBRARIES PkgConfig::RTMIDI
  HEADER rtmidi/RtMidiBackend.h
  FACTORY "CreateRtMidiBackends()"
  SOURCES rtmidi/RtMidiBackend.cpp rtmidi/RtMidiBackend.h rtmidi/RtMidiCommon.cpp
          rtmidi/RtMidiCommon.h rtmidi/RtMidiPort.cpp rtmidi/RtMidiPort.h
  TESTS "/RtMidi[^/]*$")
if(SONVEDRA_WITH_RTMIDI)
  # With ALSA's own library the backend asks the sequencer directly what RtMidi does not tell.
  if(ALSA_FOUND)
    list(APPEND SONVEDRA_BACKEND_LIBRARIES PkgConfig::ALSA)
    list(APPEND SONVEDRA_BACKEND_DEFINITIONS SONVEDRA_HAVE_ALSA=1)
  endif()
endif()

# JACK, on libjack.
pkg_check_modules(JACK QUIET IMPORTED_TARGET jack)
sonvedra_backend(JACK "the JACK backend (libjack)"
  FOUND ${JACK_FOUND}
  LIBRARIES PkgConfig::JACK
  HEADER jack/JackMidiBackend.h
  FACTORY "CreateJackBackend()"
  SOURCES jack/JackMidiBackend.cpp jack/JackMidiBackend.h jack/JackClient.cpp jack/JackClient.h
          jack/JackBounded.cpp jack/JackBounded.h
          jack/JackPortState.h jack/JackTimeLine.h
  # The private server, its peers and cable (support/Jack*) and every test named after JACK.
  TESTS "/[^/]*Jack[^/]*$")
