<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="th">
<context>
    <name>RemoteRequestPage</name>
    <message>
        <source>Waiting for approval</source>
        <translation>กำลังรอการอนุมัติ</translation>
    </message>
    <message>
        <source>The sharer must approve before you see the screen</source>
        <translation>ผู้แชร์ต้องอนุมัติก่อน คุณจึงจะเห็นหน้าจอ</translation>
    </message>
    <message>
        <source>Sharer</source>
        <translation>ผู้แชร์</translation>
    </message>
    <message>
        <source>If this is not the device you are helping, cancel the request</source>
        <translation>หากนี่ไม่ใช่อุปกรณ์ที่คุณกำลังช่วยเหลือ ให้ยกเลิกคำขอ</translation>
    </message>
    <message>
        <source>Waiting for the sharer to approve…</source>
        <translation>กำลังรอให้ผู้แชร์อนุมัติ…</translation>
    </message>
    <message>
        <source>Cancel request</source>
        <translation>ยกเลิกคำขอ</translation>
    </message>
</context>
<context>
    <name>RemoteRequest</name>
    <message>
        <source>The sharer did not answer in time. Try again.</source>
        <translation>ผู้แชร์ไม่ตอบภายในเวลาที่กำหนด โปรดลองอีกครั้ง</translation>
    </message>
    <message>
        <source>Too many wrong tries. Try again in 1 minute.</source>
        <translation>ลองผิดหลายครั้งเกินไป โปรดลองอีกครั้งใน 1 นาที</translation>
    </message>
    <message numerus="yes">
        <source>Too many wrong tries. Try again in %n minutes.</source>
        <translation>
            <numerusform>ลองผิดหลายครั้งเกินไป โปรดลองอีกครั้งใน %n นาที</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Gallery</name>
    <message>
        <source>Remote request</source>
        <translation>คำขอรีโมต</translation>
    </message>
    <message>
        <source>Waiting for the sharer</source>
        <translation>รอผู้แชร์</translation>
    </message>
    <message>
        <source>Entering an own device, its last picture</source>
        <translation>เข้าอุปกรณ์ของตัวเอง พร้อมภาพล่าสุด</translation>
    </message>
    <message>
        <source>Declined</source>
        <translation>ถูกปฏิเสธ</translation>
    </message>
    <message>
        <source>Locked out for 61 seconds</source>
        <translation>ถูกล็อก 61 วินาที</translation>
    </message>
    <message>
        <source>Wide window</source>
        <translation>หน้าต่างกว้าง</translation>
    </message>
</context>
</TS>
