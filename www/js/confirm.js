// Asks the administrator to confirm a risky change in a modal dialog that says what it does. The
// dialog keeps the keyboard inside it while open, and the focus returns where it was when it closes.

// lines: the warnings; answers a promise of true ("Save anyway") or false ("Cancel", Escape).
export function askToConfirm({ heading, lines, confirmText }) {
    const dialog = document.createElement('dialog');
    dialog.className = 'confirm';
    dialog.setAttribute('aria-labelledby', 'confirm-heading');
    const title = document.createElement('h2');
    title.id = 'confirm-heading';
    title.textContent = heading;
    const list = document.createElement('ul');
    for (const line of lines) {
        const item = document.createElement('li');
        item.textContent = line;
        list.append(item);
    }
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.textContent = 'Cancel';
    const confirm = document.createElement('button');
    confirm.type = 'button';
    confirm.className = 'danger';
    confirm.textContent = confirmText;
    const actions = document.createElement('div');
    actions.className = 'actions';
    actions.append(cancel, confirm);
    dialog.append(title, list, actions);
    document.body.append(dialog);
    const returnTo = document.activeElement;
    return new Promise((resolve) => {
        const close = (answer) => {
            dialog.close();
            dialog.remove();
            if (returnTo && typeof returnTo.focus === 'function') returnTo.focus();
            resolve(answer);
        };
        cancel.addEventListener('click', () => close(false));
        confirm.addEventListener('click', () => close(true));
        dialog.addEventListener('cancel', (event) => {
            event.preventDefault();
            close(false);
        });
        dialog.showModal();
        cancel.focus();
    });
}
