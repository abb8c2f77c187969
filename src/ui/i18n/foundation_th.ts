<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="th">
<context>
    <name>FrameView</name>
    <message>
        <source>This platform can&apos;t show the picture yet</source>
        <translation>แพลตฟอร์มนี้ยังแสดงภาพไม่ได้</translation>
    </message>
</context>
<context>
    <name>Gallery</name>
    <message>
        <source>Root view</source>
        <translation>มุมมองหลัก</translation>
    </message>
    <message>
        <source>Ground</source>
        <translation>พื้นหลัง</translation>
    </message>
    <message>
        <source>Working</source>
        <translation>กำลังทำงาน</translation>
    </message>
    <message>
        <source>Waiting for an answer</source>
        <translation>กำลังรอคำตอบ</translation>
    </message>
    <message>
        <source>Person</source>
        <translation>ใบหน้า</translation>
    </message>
    <message>
        <source>Loading mark</source>
        <translation>เครื่องหมายกำลังโหลด</translation>
    </message>
    <message>
        <source>Still</source>
        <translation>หยุดนิ่ง</translation>
    </message>
    <message>
        <source>Logo</source>
        <translation>โลโก้</translation>
    </message>
    <message>
        <source>Code boxes</source>
        <translation>ช่องใส่รหัส</translation>
    </message>
    <message>
        <source>Empty</source>
        <translation>ว่าง</translation>
    </message>
    <message>
        <source>Two digits, focused</source>
        <translation>สองหลัก กำลังพิมพ์</translation>
    </message>
    <message>
        <source>Six digits</source>
        <translation>ครบหกหลัก</translation>
    </message>
    <message>
        <source>Disabled</source>
        <translation>ปิดใช้งาน</translation>
    </message>
    <message>
        <source>Frame view</source>
        <translation>มุมมองภาพ</translation>
    </message>
    <message>
        <source>Looking for the picture</source>
        <translation>กำลังค้นหาภาพ</translation>
    </message>
    <message>
        <source>No picture</source>
        <translation>ไม่มีภาพ</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>ดำเนินการต่อ</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>ยกเลิก</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>หยุด</translation>
    </message>
    <message>
        <source>More</source>
        <translation>เพิ่มเติม</translation>
    </message>
    <message>
        <source>Name of this device</source>
        <translation>ชื่อของอุปกรณ์นี้</translation>
    </message>
    <message numerus="yes">
        <source>%n file(s) waiting</source>
        <translation>
            <numerusform>มี %n ไฟล์รออยู่</numerusform>
        </translation>
    </message>
    <message>
        <source>Buttons and fields</source>
        <translation>ปุ่มและช่องกรอก</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>พร้อม</translation>
    </message>
    <message>
        <source>On an accent panel</source>
        <translation>บนแผงสีเน้น</translation>
    </message>
</context>
</TS>
