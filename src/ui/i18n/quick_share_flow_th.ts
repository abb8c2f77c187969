<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="th">
<context>
    <name>ShareFlow</name>
    <message>
        <source> is controlling this device</source>
        <translation> กำลังควบคุมอุปกรณ์นี้</translation>
    </message>
    <message>
        <source> is viewing this screen</source>
        <translation> กำลังดูหน้าจอนี้</translation>
    </message>
    <message>
        <source>The connection dropped.</source>
        <translation>การเชื่อมต่อหลุด</translation>
    </message>
</context>
</TS>
