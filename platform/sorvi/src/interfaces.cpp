// The interfaces' destructors, defined here so that their vtables and type
// information live in this library.
#include "sorvi/IInputChannelStatusListener.h"
#include "sorvi/IInputChannelStatusServer.h"
#include "sorvi/IIppSettingsServer.h"
#include "sorvi/IPavlixSettingsServer.h"
#include "sorvi/IServerSession.h"
#include "sorvi/ISettings.h"
#include "sorvi/ISnmpSettingsServer.h"
#include "sorvi/ISorv.h"
#include "sorvi/IWsdPrintSettingsServer.h"

namespace varn::iface::sorvi {

ISorv::~ISorv() = default;
IServerSession::~IServerSession() = default;
ISettings::~ISettings() = default;
ISnmpSettingsServer::~ISnmpSettingsServer() = default;
IInputChannelStatusServer::~IInputChannelStatusServer() = default;
IInputChannelStatusListener::~IInputChannelStatusListener() = default;
IIppSettingsServer::~IIppSettingsServer() = default;
IPavlixSettingsServer::~IPavlixSettingsServer() = default;
IWsdPrintSettingsServer::~IWsdPrintSettingsServer() = default;

}  // namespace varn::iface::sorvi
