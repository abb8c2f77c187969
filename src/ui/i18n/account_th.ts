<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="th">
<context>
    <name>AccountErrors</name>
    <message>
        <source>Can't reach the server. Check your internet and try again.</source>
        <translation>เชื่อมต่อเซิร์ฟเวอร์ไม่ได้ ตรวจสอบอินเทอร์เน็ตแล้วลองอีกครั้ง</translation>
    </message>
    <message>
        <source>Too many codes asked for. Wait a moment and try again.</source>
        <translation>ขอรหัสบ่อยเกินไป รอสักครู่แล้วลองอีกครั้ง</translation>
    </message>
    <message>
        <source>Couldn't send the code. Try again.</source>
        <translation>ส่งรหัสไม่ได้ ลองอีกครั้ง</translation>
    </message>
    <message>
        <source>Codes can't be sent to numbers in this country yet. Try email instead.</source>
        <translation>ยังส่งรหัสไปยังเบอร์ของประเทศนี้ไม่ได้ ลองใช้อีเมลแทน</translation>
    </message>
    <message>
        <source>The code is wrong or has expired.</source>
        <translation>รหัสไม่ถูกต้องหรือหมดอายุแล้ว</translation>
    </message>
    <message>
        <source>Too many wrong codes. Ask for a new one.</source>
        <translation>ใส่รหัสผิดหลายครั้งเกินไป ขอรหัสใหม่</translation>
    </message>
    <message>
        <source>This way to sign in isn't available yet. Try another one.</source>
        <translation>วิธีเข้าสู่ระบบนี้ยังใช้ไม่ได้ ลองวิธีอื่น</translation>
    </message>
    <message>
        <source>This account signed in on another device.</source>
        <translation>บัญชีนี้เข้าสู่ระบบในอุปกรณ์อื่นแล้ว</translation>
    </message>
    <message>
        <source>That device no longer allows entering without approval</source>
        <translation>อุปกรณ์นั้นไม่อนุญาตให้เข้าโดยไม่ต้องอนุมัติอีกต่อไป</translation>
    </message>
    <message>
        <source>Too many tries into that device this hour. Try again later.</source>
        <translation>พยายามเข้าอุปกรณ์นั้นหลายครั้งเกินไปในชั่วโมงนี้ ลองใหม่ภายหลัง</translation>
    </message>
    <message>
        <source>Wrong code from the authenticator app. Check the app and try again.</source>
        <translation>รหัสจากแอปยืนยันตัวตนไม่ถูกต้อง ตรวจสอบแอปแล้วลองอีกครั้ง</translation>
    </message>
    <message>
        <source>Too many wrong codes. Wait 15 minutes and try again.</source>
        <translation>ใส่รหัสผิดหลายครั้งเกินไป รอ 15 นาทีแล้วลองอีกครั้ง</translation>
    </message>
    <message>
        <source>This account has no authenticator app yet. Set it up on the account screen first.</source>
        <translation>บัญชีนี้ยังไม่มีแอปยืนยันตัวตน ตั้งค่าที่หน้าบัญชีก่อน</translation>
    </message>
    <message>
        <source>This account already has an authenticator app. To change it, contact Nivor support.</source>
        <translation>บัญชีนี้มีแอปยืนยันตัวตนอยู่แล้ว หากต้องการเปลี่ยน โปรดติดต่อฝ่ายช่วยเหลือของ Nivor</translation>
    </message>
    <message>
        <source>The server cannot check authenticator codes yet. Try again later.</source>
        <translation>เซิร์ฟเวอร์ยังตรวจรหัสจากแอปยืนยันตัวตนไม่ได้ ลองใหม่ภายหลัง</translation>
    </message>
    <message>
        <source>You've been signed out. Sign in again.</source>
        <translation>คุณออกจากระบบแล้ว เข้าสู่ระบบอีกครั้ง</translation>
    </message>
    <message>
        <source>Couldn't sign in. Try again.</source>
        <translation>เข้าสู่ระบบไม่ได้ ลองอีกครั้ง</translation>
    </message>
</context>
<context>
    <name>HeardFromDialog</name>
    <message>
        <source>Where did you hear about Nivor?</source>
        <translation>คุณรู้จัก Nivor จากที่ไหน</translation>
    </message>
    <message>
        <source>It helps us know where to reach people. You can skip it.</source>
        <translation>ช่วยให้เรารู้ว่าจะพบผู้คนได้ที่ไหน จะข้ามก็ได้</translation>
    </message>
    <message>
        <source>PELMO staff told me</source>
        <translation>พนักงาน PELMO บอกฉัน</translation>
    </message>
    <message>
        <source>A friend or someone at work</source>
        <translation>เพื่อนหรือคนที่ทำงาน</translation>
    </message>
    <message>
        <source>Searching on Google</source>
        <translation>ค้นหาใน Google</translation>
    </message>
    <message>
        <source>An app store</source>
        <translation>ร้านค้าแอป</translation>
    </message>
    <message>
        <source>Somewhere else</source>
        <translation>ที่อื่น</translation>
    </message>
    <message>
        <source>Skip</source>
        <translation>ข้าม</translation>
    </message>
</context>
</TS>
