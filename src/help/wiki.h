// The help menu, its topics and the two guided repairs.
#pragma once

/// Help menu loop; returns on "← Ana menüye dön".
void wikiMenu();
void topicEnterScreen();
void topicEditAccounts();
void topicRestart();
/// Explains, then offers to close a chosen screen session.
void topicCloseScreen();
/// Explains, then offers to start the bot in a new session.
void topicFixAfterReboot();
