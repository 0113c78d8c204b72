// Account statuses as account_status answers them, and what the account tab
// shows, for the account tab's tests.
import { SIGNED_OUT_STATUS } from './session.mjs';

export { SIGNED_OUT_STATUS };

export const KEY = 'sk-velmora-0123456789abcdefghijklmnopqrstu';  // 42 characters
export const KEY_PREFIX = KEY.slice(0, 11) + '...';

export function user(fields = {}) {
  return {
    id: '1024', username: 'lin', email: 'lin@example.com', activation_status: 'activated',
    balance_usd: null, total_spent: null, ...fields,
  };
}

export function subscription(fields = {}) {
  return {
    id: 'sub-1', plan_id: 'plan-ridge20', plan_name: 'Ridge 20 共享版', start_date: '2025-03-01T00:00:00Z',
    end_date: '2025-03-31T16:30:00Z', status: 'active', payment_method: 'wechat', ...fields,
  };
}

// A signed-in, not activated account.
export function pendingStatus(userFields = {}) {
  return {
    ...SIGNED_OUT_STATUS, logged_in: true, user: user({ activation_status: '', ...userFields }),
    registry_key_prefix: 'sk-baseline',
  };
}

// An activated account whose key Claude Desktop holds.
export function activeStatus(fields = {}) {
  return {
    logged_in: true, user: user(), activated: true, api_key: KEY, api_key_prefix: KEY_PREFIX,
    registry_key_prefix: KEY.slice(0, 11), subscription: subscription(), error: null, ...fields,
  };
}

// What the account tab shows.
export function accountView(page) {
  return page.evaluate(() => {
    const shown = (id) => {
      const el = document.getElementById(id);
      return !el.hidden && getComputedStyle(el).display !== 'none';
    };
    const text = (id) => document.getElementById(id).textContent;
    return {
      views: ['login', 'register', 'forgot', 'pending', 'active', 'loading'].filter((v) => shown('acct-view-' + v)),
      pendingName: text('pending-email'),
      email: text('active-email'),
      plan: text('active-plan'),
      expires: text('active-expires'),
      key: text('active-apikey'),
      warning: shown('acct-key-warning'),
      card: shown('next-action-card') ? text('next-action-title') : null,
    };
  });
}
