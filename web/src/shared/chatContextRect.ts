// Where the pet leaves its rectangle on screen for the chat window: the pet
// page writes it to the web view's storage as it moves, and the chat window
// reads it to capture the window under the pet.

export const CHAT_CONTEXT_RECT_KEY = 'mirevan.chat.contextRect.v1';
