-- Multiparty chats stored by earlier releases may lack the signed-in user
-- among their participants: append it. Care channels keep their care team.
-- Participants are kivo ids, each optionally followed by "~" and a role, with
-- ";" between entries: the user counts as present only when an entry's id
-- equals its kivo id exactly, so id 12 is added even where 123 takes part.
UPDATE multiparty SET participants = participants || ';{my_kivo_id}'
WHERE instr(';' || participants || ';', ';{my_kivo_id};') = 0
AND instr(';' || participants || ';', ';{my_kivo_id}~') = 0
AND IFNULL(name, '') NOT LIKE '% Care Team';
