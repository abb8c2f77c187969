<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="th">
<context>
    <name>FloatingTools</name>
    <message>
        <source>Can control</source>
        <translation>ควบคุมได้</translation>
    </message>
    <message>
        <source>View only</source>
        <translation>ดูได้อย่างเดียว</translation>
    </message>
    <message>
        <source>Fold back into the circle</source>
        <translation>พับกลับเป็นวงกลม</translation>
    </message>
    <message>
        <source>Tools</source>
        <translation>เครื่องมือ</translation>
    </message>
    <message>
        <source>More</source>
        <translation>เพิ่มเติม</translation>
    </message>
    <message>
        <source>End remote</source>
        <translation>สิ้นสุดการควบคุมระยะไกล</translation>
    </message>
</context>
<context>
    <name>KeyboardPanel</name>
    <message>
        <source>Hide keyboard</source>
        <translation>ซ่อนแป้นพิมพ์</translation>
    </message>
    <message>
        <source>Switch language</source>
        <translation>สลับภาษา</translation>
    </message>
    <message>
        <source>%1 shortcuts</source>
        <translation>ทางลัด %1</translation>
    </message>
    <message>
        <source>Hold %1</source>
        <translation>กด %1 ค้างไว้</translation>
    </message>
    <message>
        <source>With the next key</source>
        <translation>พร้อมปุ่มถัดไป</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>คัดลอก</translation>
    </message>
    <message>
        <source>Paste</source>
        <translation>วาง</translation>
    </message>
    <message>
        <source>Cut</source>
        <translation>ตัด</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>เลิกทำ</translation>
    </message>
    <message>
        <source>Select all</source>
        <translation>เลือกทั้งหมด</translation>
    </message>
    <message>
        <source>Windows only</source>
        <translation>เฉพาะ Windows</translation>
    </message>
    <message>
        <source>Select left</source>
        <translation>เลือกไปทางซ้าย</translation>
    </message>
    <message>
        <source>Select right</source>
        <translation>เลือกไปทางขวา</translation>
    </message>
    <message>
        <source>Select up</source>
        <translation>เลือกขึ้นไป</translation>
    </message>
    <message>
        <source>Select down</source>
        <translation>เลือกลงไป</translation>
    </message>
    <message>
        <source>Reload</source>
        <translation>โหลดใหม่</translation>
    </message>
    <message>
        <source>Capture whole screen</source>
        <translation>จับภาพทั้งจอ</translation>
    </message>
    <message>
        <source>Capture part of the screen</source>
        <translation>จับภาพบางส่วน</translation>
    </message>
</context>
<context>
    <name>Gallery</name>
    <message>
        <source>Keyboard</source>
        <translation>แป้นพิมพ์</translation>
    </message>
    <message>
        <source>Displays</source>
        <translation>จอภาพ</translation>
    </message>
    <message>
        <source>Files</source>
        <translation>ไฟล์</translation>
    </message>
    <message>
        <source>Original size</source>
        <translation>ขนาดจริง</translation>
    </message>
    <message>
        <source>Viewer tools</source>
        <translation>เครื่องมือของผู้ดู</translation>
    </message>
    <message>
        <source>Keyboard panel</source>
        <translation>แผงแป้นพิมพ์</translation>
    </message>
    <message>
        <source>The circle, a tool wants attention</source>
        <translation>วงกลม มีเครื่องมือที่ต้องการความสนใจ</translation>
    </message>
    <message>
        <source>The bar open</source>
        <translation>แถบเครื่องมือเปิดอยู่</translation>
    </message>
    <message>
        <source>The bar and the more panel</source>
        <translation>แถบเครื่องมือและแผงเพิ่มเติม</translation>
    </message>
    <message>
        <source>A PC: Shift held, the Ctrl shortcuts open</source>
        <translation>พีซี: กด Shift ค้างไว้ เปิดทางลัด Ctrl อยู่</translation>
    </message>
    <message>
        <source>A Mac: Shift held, the Command shortcuts open</source>
        <translation>Mac: กด Shift ค้างไว้ เปิดทางลัด Command อยู่</translation>
    </message>
    <message>
        <source>Picture</source>
        <translation>ภาพ</translation>
    </message>
    <message>
        <source>Fit</source>
        <translation>พอดีจอ</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>การเชื่อมต่อ</translation>
    </message>
</context>
</TS>
