<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="th">
<context>
    <name>NativeTexts</name>
    <message>
        <source>Pictures</source>
        <translation>รูปภาพ</translation>
    </message>
    <message>
        <source>Choose a profile photo</source>
        <translation>เลือกรูปโปรไฟล์</translation>
    </message>
    <message>
        <source>Choose</source>
        <translation>เลือก</translation>
    </message>
    <message>
        <source>Open Nivor</source>
        <translation>เปิด Nivor</translation>
    </message>
    <message>
        <source>Quit Nivor</source>
        <translation>ออกจาก Nivor</translation>
    </message>
    <message>
        <source>Stop sharing</source>
        <translation>หยุดแชร์</translation>
    </message>
    <message>
        <source>Send files…</source>
        <translation>ส่งไฟล์…</translation>
    </message>
    <message>
        <source>Share the clipboard</source>
        <translation>แชร์คลิปบอร์ด</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>ส่ง</translation>
    </message>
    <message>
        <source>Choose files to send, up to 5 at a time</source>
        <translation>เลือกไฟล์ที่จะส่ง ครั้งละไม่เกิน 5 ไฟล์</translation>
    </message>
    <message>
        <source>Sharing the screen. Tap to go back and stop</source>
        <translation>กำลังแชร์หน้าจอ แตะเพื่อกลับไปและหยุด</translation>
    </message>
    <message>
        <source>Waiting for someone to ask to join this device</source>
        <translation>กำลังรอให้มีคนขอเข้าร่วมอุปกรณ์นี้</translation>
    </message>
    <message>
        <source>Remoting another device</source>
        <translation>กำลังควบคุมอุปกรณ์อื่นจากระยะไกล</translation>
    </message>
    <message>
        <source>Send the Nivor link</source>
        <translation>ส่งลิงก์ Nivor</translation>
    </message>
    <message>
        <source>Send the Nivor QR</source>
        <translation>ส่ง QR ของ Nivor</translation>
    </message>
    <message>
        <source>Screen sharing status</source>
        <translation>สถานะการแชร์หน้าจอ</translation>
    </message>
    <message>
        <source>Requests to join</source>
        <translation>คำขอเข้าร่วม</translation>
    </message>
    <message>
        <source>Screen sharing ended</source>
        <translation>การแชร์หน้าจอสิ้นสุดแล้ว</translation>
    </message>
    <message>
        <source>Remote session about to drop</source>
        <translation>การเชื่อมต่อระยะไกลกำลังจะหลุด</translation>
    </message>
    <message>
        <source>Entries into your devices</source>
        <translation>การเข้าใช้อุปกรณ์ของคุณ</translation>
    </message>
    <message>
        <source>Someone wants to join this device</source>
        <translation>มีคนต้องการเข้าร่วมอุปกรณ์นี้</translation>
    </message>
    <message>
        <source>{name} wants to join. Tap to approve or decline</source>
        <translation>{name} ต้องการเข้าร่วม แตะเพื่ออนุมัติหรือปฏิเสธ</translation>
    </message>
    <message>
        <source>Someone wants to send you files</source>
        <translation>มีคนต้องการส่งไฟล์ให้คุณ</translation>
    </message>
    <message>
        <source>{name} wants to send files ({count}). Tap to accept or decline</source>
        <translation>{name} ต้องการส่งไฟล์ ({count}) แตะเพื่อรับหรือปฏิเสธ</translation>
    </message>
    <message>
        <source>Screen sharing stopped</source>
        <translation>หยุดแชร์หน้าจอแล้ว</translation>
    </message>
    <message>
        <source>Tap to go back to Nivor</source>
        <translation>แตะเพื่อกลับไปที่ Nivor</translation>
    </message>
    <message>
        <source>Open Nivor and tap &quot;Share this screen&quot; to start sharing</source>
        <translation>เปิด Nivor แล้วแตะ &quot;แชร์หน้าจอนี้&quot; เพื่อเริ่มแชร์</translation>
    </message>
    <message>
        <source>Screen sharing stopped. Try sharing again from Nivor</source>
        <translation>การแชร์หน้าจอหยุดลงแล้ว ลองแชร์อีกครั้งจาก Nivor</translation>
    </message>
    <message>
        <source>The other side left. Screen sharing ended</source>
        <translation>อีกฝ่ายออกไปแล้ว การแชร์หน้าจอสิ้นสุดแล้ว</translation>
    </message>
    <message>
        <source>The other side was away from Nivor too long. Screen sharing ended</source>
        <translation>อีกฝ่ายไม่ได้อยู่ใน Nivor นานเกินไป การแชร์หน้าจอสิ้นสุดแล้ว</translation>
    </message>
</context>
</TS>
