<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="lo">
<context>
    <name>VncDevice</name>
    <message>
        <source> · Mac (Screen Sharing)</source>
        <translation> · Mac (ການແບ່ງປັນໜ້າຈໍ)</translation>
    </message>
</context>
</TS>
