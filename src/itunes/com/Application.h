// The COM backend: the application's scripting interface reached through COM in its own process,
// behind our interfaces (iTunesLib_TLB.h). Every member is called through the platform's
// IDispatch by its DISPID (itunes/com/Members.h); no header or type library of the application is
// needed. A track's view (IITFileOrCDTrack, IITURLTrack) and a playlist's (IITLibraryPlaylist,
// IITUserPlaylist) follow from its Kind, read once. The application object is also an
// IConnectionPointContainer: a sink advised on its point of _IiTunesEvents is connected to the
// application's own connection point through a dispatch object of ours, so events arrive as calls
// of the sink's Invoke on COM's threads. Windows only. Thread affinity: the objects may be used
// from any thread of the multithreaded apartment, one call at a time per object; events arrive on
// any thread. Ownership: reference counted (TComPtr); each object holds its remote object.
#pragma once

#include "itunes/iTunesLib_TLB.h"

namespace lyra::comwin {

// The application registered under the application's ProgID, started by COM when it is not
// running. Joins COM's multithreaded apartment on the calling thread when it belongs to none.
// Throws EiTunesError (with the HRESULT) when the class is not registered or cannot be started.
[[nodiscard]] TComPtr<IiTunes> CreateApplication();

}  // namespace lyra::comwin
