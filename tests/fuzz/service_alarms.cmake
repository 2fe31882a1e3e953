# Korvex's alarm side over the event notifications a server sends: the
# refresh collection, the local filter test and the conversion into alarms.
pexol_fuzz(service_alarm_events PREFIX "service.alarms."
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/AlarmEventsFuzz.cpp
  LIBS pexol_service_alarms)
