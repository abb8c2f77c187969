<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="lo">
<context>
    <name>FrameView</name>
    <message>
        <source>This platform can&apos;t show the picture yet</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
