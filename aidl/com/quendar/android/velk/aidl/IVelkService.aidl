// The framework service "velk" implements this interface; libvelk calls it from native
// processes with a hand-written proxy that sends exactly what the generated one sends.
package com.quendar.android.velk.aidl;

interface IVelkService {
    // Transaction 1, one-way: the caller never waits and never learns what became of the
    // message. featureCode is at most 4 bytes of UTF-8 and detail at most 700, neither with a
    // character cut in two; detail is empty, never null, when the caller gave none.
    oneway void SendMessage(String featureCode, String detail, long value);
}
