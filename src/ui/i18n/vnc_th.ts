<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="th">
<context>
    <name>VncDevice</name>
    <message>
        <source> · Mac (Screen Sharing)</source>
        <translation> · Mac (การแชร์หน้าจอ)</translation>
    </message>
</context>
</TS>
