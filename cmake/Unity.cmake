# Batched compilation of our own targets: a generated source includes up to
# KIVO_UNITY_BATCH of a folder's .cpp files, so the Qt, test and JSON headers
# they share are read and instantiated once per batch rather than once per
# file. A cold build takes about half the processor time.
#
# CMake's own UNITY_BUILD names the sources by absolute path, so its batches
# differ between two checkouts and the compiler cache never serves a clone in
# another folder; these batches name them relative to the batch file.
#
# Sources of one batch share a translation unit: two of them may not define
# the same name in an anonymous namespace or as static. A source that defines
# a QObject moc includes or includes a form header of uic is compiled alone,
# and so is one that includes KivoTestPaths.h (cmake/TestPaths.cmake): it
# spells this checkout's paths, and alone only it misses the compiler cache
# in another clone, not the batch it would be in. Another source that cannot
# share (such a name is better kept)
# goes on KIVO_UNITY_ALONE below, by its path in the source tree; a target
# whose sources all define names from __LINE__ sets KIVO_UNITY_OFF.
option(KIVO_UNITY_BUILD "Compile our sources in batches of a folder" ON)
set(KIVO_UNITY_BATCH 8 CACHE STRING "Sources per batch")

set(KIVO_UNITY_ALONE
  # Alone so that the folder's other batches stay as they were: two of them
  # (MessageRetentionTest and its neighbour) define the same `day`.
  tests/core/connect/ChatEngineQueryPlansTest.cpp
  # Calls a hook of the web client: on its own, only programs that link that pull it in.
  src/duvoz/duvoz/web/KxDeletePersonalContactWebService.cpp
  src/duvoz/duvoz/model/sip/KxSip.cpp
  src/duvoz/duvoz/log/sip/KxSipLogModule.cpp
  # Its using-declaration of kx::Json would hide Qt-JSON's Json from the next file.
  tests/webclient/KxBridgeTest.cpp
  # Alone so that the folder's other batches stay as they were: two of them
  # (KxStoredTrafficTest, KxUploadTaskTest) define the same anonymous Outcome.
  tests/webclient/AssemblaTrackerTest.cpp
  tests/webclient/TestServiceTest.cpp
  tests/completion/CompletionModelTest.cpp
  src/session/StoredTrafficHandOver.cpp
  src/duvoz/duvoz/dao/KxMediaFileDao.cpp
  src/duvoz/duvoz/controller/KxNetworkMonitor.cpp
  src/duvoz/duvoz/dao/KxMediaFileUploadDao.cpp
  src/util/AppVersion.cpp
  # Alone so that the platform folder's batches stay as they were: two of
  # them (LogindIdleSource, NetworkManagerConnectivity) name a `service`.
  src/util/platform/Compositing.cpp
  src/util/UiThread.cpp
  tests/duvoz/duvoz/controller/KxNetworkMonitorTest.cpp
  src/core/FileCryptoKeyStore.cpp
  fuzz/json/RapidJsonAccessFuzz.cpp
  fuzz/json/StrictJsonSchemaFuzz.cpp
  src/db/DatabaseCorruptionHandler.cpp
  src/db/DatabaseThread.cpp
  src/db/DebugSqlQuery.cpp
  tests/service/AccountOperations.cpp
  tests/service/DirectoryOperations.cpp
  tests/service/HttpsServer.cpp
  src/db/LogDatabase.cpp
  src/dao/KivoUserDao.cpp
  src/sip/KivoSipNotify.cpp
  src/sip/KivoSipReceiving.cpp
  src/webclient/WebClientInvitations.cpp
  src/webclient/WebClientOnCall.cpp
  tests/dao/MessageKivoStorStatusDaoTest.cpp
  tests/dao/MultiPartyChatDaoTest.cpp
  tests/dao/OnCallGroupsDaoTest.cpp
  src/core/connect/AttachmentViewing.cpp
  src/core/connect/RiruDodevarResend.cpp
  tests/sip/harness/RawSipPeer.cpp
  src/core/connect/RiruDodevarStatus.cpp
  src/ui/mainwindow/chat/ChatWidgetComposer.cpp
  src/ui/mainwindow/chat/ChatWidgetConversation.cpp
  src/ui/mainwindow/chat/ChatWidgetRecipients.cpp
  src/ui/mainwindow/chat/QuickMessageModel.cpp
  tests/sip/harness/WireTap.cpp
  tests/ui/LoginDialogTest.cpp
  src/ui/mainwindow/chat/ChatWidgetPermissions.cpp
  tests/application/EveryControlTest.cpp
  # Keeps the batches of the other program tests as they were.
  tests/application/EmrUploadInTheProgramTest.cpp
  tests/application/InstanceMessagesTest.cpp
  tests/screenshots/WidgetScreens.cpp
  tests/application/KivoApplicationTest.cpp
  tests/sip/KivoSipStatusTest.cpp
  tests/webclient/KxServicesTest.cpp
  tests/webclient/LoginTest.cpp
  tests/webclient/MultipartyTest.cpp
  tests/webclient/ReportsTest.cpp
  # Alone so that the batches of their folders stay as they were.
  src/webclient/TransferStream.cpp
  tests/webclient/TransferStreamTest.cpp
  tests/application/ErrorReactionSessionTest.cpp
)

# Called by kivo_target_defaults; the batches are made once the whole tree is
# read, when every target_sources() of the target has run.
function(kivo_unity target)
  get_target_property(_batched ${target} KIVO_UNITY)
  if(KIVO_UNITY_BUILD AND NOT _batched)
    set_target_properties(${target} PROPERTIES KIVO_UNITY ON)
    cmake_language(EVAL CODE
      "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _kivo_unity_batches [[${target}]])")
  endif()
endfunction()

function(_kivo_unity_batches target)
  get_target_property(_off ${target} KIVO_UNITY_OFF)
  if(_off)
    return()
  endif()
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_source_dir ${target} SOURCE_DIR)
  get_target_property(_binary_dir ${target} BINARY_DIR)
  set(_unity_dir ${_binary_dir}/${target}_unity)
  set(_folders)
  foreach(_source IN LISTS _sources)
    if(NOT _source MATCHES "\\.cpp$" OR _source MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(_path ${_source} ABSOLUTE BASE_DIR ${_source_dir})
    file(RELATIVE_PATH _in_tree ${PROJECT_SOURCE_DIR} ${_path})
    if(_in_tree MATCHES "^\\.\\./" OR NOT EXISTS ${_path} OR _in_tree IN_LIST KIVO_UNITY_ALONE)
      continue()
    endif()
    get_source_file_property(_alone ${_path} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    if(_alone)
      continue()
    endif()
    # moc and uic read these on their own: a source out of the target's list
    # would get no moc output or form header. KivoTestPaths.h: see above.
    file(STRINGS ${_path} _moc REGEX "Q_OBJECT|Q_GADGET|#include \".*moc|#include \"ui_|#include \"KivoTestPaths.h\"")
    if(_moc)
      continue()
    endif()
    get_filename_component(_folder ${_in_tree} DIRECTORY)
    string(MAKE_C_IDENTIFIER "${_folder}" _key)
    if(NOT _key IN_LIST _folders)
      list(APPEND _folders ${_key})
      set(_files_${_key})
    endif()
    list(APPEND _files_${_key} ${_path})
  endforeach()

  set(_batched)
  set(_batches)
  foreach(_key IN LISTS _folders)
    list(LENGTH _files_${_key} _count)
    if(_count LESS 2)
      continue()
    endif()
    set(_index 0)
    set(_text)
    set(_in_batch 0)
    foreach(_path IN LISTS _files_${_key})
      file(RELATIVE_PATH _include ${_unity_dir} ${_path})
      string(APPEND _text "#include \"${_include}\"\n")
      list(APPEND _batched ${_path})
      math(EXPR _in_batch "${_in_batch} + 1")
      if(_in_batch EQUAL KIVO_UNITY_BATCH)
        _kivo_unity_write(${target} ${_unity_dir}/${_key}_${_index}.cpp "${_text}")
        list(APPEND _batches ${_unity_dir}/${_key}_${_index}.cpp)
        math(EXPR _index "${_index} + 1")
        set(_text)
        set(_in_batch 0)
      endif()
    endforeach()
    if(_text)
      _kivo_unity_write(${target} ${_unity_dir}/${_key}_${_index}.cpp "${_text}")
      list(APPEND _batches ${_unity_dir}/${_key}_${_index}.cpp)
    endif()
  endforeach()

  # Out of the target's own list, not marked as headers: another target may
  # compile the same file on its own.
  set(_kept)
  foreach(_source IN LISTS _sources)
    get_filename_component(_path ${_source} ABSOLUTE BASE_DIR ${_source_dir})
    if(NOT _path IN_LIST _batched)
      list(APPEND _kept ${_source})
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${_kept} ${_batches})
endfunction()

function(_kivo_unity_write target file text)
  file(GENERATE OUTPUT ${file} CONTENT "// Made by cmake/Unity.cmake.\n${text}")
  set_source_files_properties(${file} TARGET_DIRECTORY ${target} PROPERTIES
    GENERATED ON SKIP_AUTOMOC ON SKIP_AUTOUIC ON)
endfunction()
