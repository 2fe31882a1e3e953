# The host's alarm side reading its alarm tag's telegrams.
pexol_fuzz(host_alarm_telegram PREFIX "platform.host."
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/HostAlarmTelegramFuzz.cpp
  LIBS pexol_host)
